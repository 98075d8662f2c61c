// Saves the whole X screen (DISPLAY) as a PNG file: screengrab <file.png>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication App(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: screengrab <file.png>\n");
    return 2;
  }
  QScreen* Screen = QGuiApplication::primaryScreen();
  if (!Screen || !Screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "screengrab: cannot grab the screen into %s\n", argv[1]);
    return 1;
  }
  return 0;
}

// Draws the window's pictures and icon: the banner (584 x 56), the picture button in its normal and
// hover looks (127 x 37 each) as JPEG files, and the 32 x 32, 256-colour program icon.
//
//   picgen <output folder>
//
// The banner leaves the place of the host name empty: the window draws the host of the service it
// talks to there, a faint copy and the white name over it.
//
// The results are committed under src/app/res; run this again only to change the artwork
// (cmake --build build --target pictures).
//
//   picgen --icons <theme folder> <icon name>
//
// draws the same icon as PNG files for the desktop's icon theme, <theme folder>/NxN/apps/<icon name>.png
// at the usual sizes; they are committed under packaging/icons/hicolor
// (cmake --build build --target icons).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <cstdio>

namespace {

QFont UiFont(int PixelSize, bool Bold) {
  QFont Font;
  Font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("DejaVu Sans")});
  Font.setPixelSize(PixelSize);
  Font.setBold(Bold);
  Font.setStyleStrategy(QFont::PreferAntialias);
  return Font;
}

// Two interlocked rounded links, the sign of a short link, centred on Centre.
void DrawChainLink(QPainter& P, QPointF Centre, qreal Size, const QColor& Colour) {
  P.save();
  P.translate(Centre);
  P.rotate(-45);
  QPen Pen(Colour, Size * 0.16, Qt::SolidLine, Qt::RoundCap);
  P.setPen(Pen);
  P.setBrush(Qt::NoBrush);
  const qreal W = Size * 0.62, H = Size * 0.34, R = H / 2;
  P.drawRoundedRect(QRectF(-W + Size * 0.12, -H / 2, W, H), R, R);
  P.drawRoundedRect(QRectF(-Size * 0.12, -H / 2, W, H), R, R);
  P.restore();
}

bool Save(const QImage& Image, const QString& Path, const char* Format) {
  QImageWriter Writer(Path, Format);
  if (qstrcmp(Format, "jpeg") == 0) Writer.setQuality(95);
  if (!Writer.write(Image)) {
    std::fprintf(stderr, "picgen: cannot write %s: %s\n", qPrintable(Path), qPrintable(Writer.errorString()));
    return false;
  }
  return true;
}

QImage Banner() {
  QImage Image(584, 56, QImage::Format_RGB32);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing);
  QLinearGradient Sky(0, 0, 0, 56);
  Sky.setColorAt(0, QColor(0x2f, 0x8c, 0xf0));
  Sky.setColorAt(1, QColor(0x16, 0x62, 0xc4));
  P.fillRect(Image.rect(), Sky);
  // A lighter band along the top edge.
  P.fillRect(QRect(0, 0, 584, 1), QColor(0x6d, 0xb0, 0xf7));

  // Chain-link sign and the product words.
  DrawChainLink(P, QPointF(212, 28), 30, Qt::white);
  P.setFont(UiFont(24, true));
  P.setPen(Qt::white);
  P.drawText(QRect(234, 8, 120, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("短网址"));

  // Right: an arrow in a circle and the words that lead to the home page.
  const QPointF Circle(482, 27);
  P.setPen(QPen(Qt::white, 2));
  P.setBrush(Qt::NoBrush);
  P.drawEllipse(Circle, 11, 11);
  QPainterPath Arrow;
  Arrow.moveTo(Circle + QPointF(-6, -2.5));
  Arrow.lineTo(Circle + QPointF(0, -2.5));
  Arrow.lineTo(Circle + QPointF(0, -6.5));
  Arrow.lineTo(Circle + QPointF(6.5, 0));
  Arrow.lineTo(Circle + QPointF(0, 6.5));
  Arrow.lineTo(Circle + QPointF(0, 2.5));
  Arrow.lineTo(Circle + QPointF(-6, 2.5));
  Arrow.closeSubpath();
  P.setPen(Qt::NoPen);
  P.setBrush(Qt::white);
  P.drawPath(Arrow);
  P.setFont(UiFont(15, true));
  P.setPen(Qt::white);
  P.drawText(QRect(499, 10, 80, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("进入官网"));
  return Image;
}

QImage Button(bool Hover) {
  QImage Image(127, 37, QImage::Format_RGB32);
  Image.fill(QColor(0xf0, 0xf0, 0xf0));  // the window's button-face colour around the rounded corners
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing);
  QLinearGradient Face(0, 0, 0, 37);
  Face.setColorAt(0, Hover ? QColor(0x5c, 0xd1, 0x55) : QColor(0x45, 0xb8, 0x3e));
  Face.setColorAt(1, Hover ? QColor(0x3a, 0xad, 0x33) : QColor(0x2b, 0x96, 0x25));
  P.setPen(QPen(Hover ? QColor(0x2f, 0x9a, 0x29) : QColor(0x22, 0x7f, 0x1d), 1));
  P.setBrush(Face);
  P.drawRoundedRect(QRectF(0.5, 0.5, 126, 36), 4, 4);

  // White check mark in a circle.
  const QPointF Circle(22, 18.5);
  P.setPen(Qt::NoPen);
  P.setBrush(Qt::white);
  P.drawEllipse(Circle, 10, 10);
  QPen Tick(Hover ? QColor(0x3a, 0xad, 0x33) : QColor(0x2b, 0x96, 0x25), 2.6, Qt::SolidLine, Qt::RoundCap,
            Qt::RoundJoin);
  P.setPen(Tick);
  P.setBrush(Qt::NoBrush);
  QPainterPath Mark;
  Mark.moveTo(Circle + QPointF(-5, 0));
  Mark.lineTo(Circle + QPointF(-1.5, 4));
  Mark.lineTo(Circle + QPointF(5, -4));
  P.drawPath(Mark);

  P.setFont(UiFont(16, true));
  P.setPen(Qt::white);
  P.drawText(QRect(38, 0, 86, 37), Qt::AlignCenter, QStringLiteral("批量生成"));
  return Image;
}

// A 32 x 32 icon file with one 8-bit (256-colour) image and its transparency mask.
bool SaveIcon256(const QImage& Indexed, const QImage& Alpha, const QString& Path) {
  QByteArray Ico;
  auto Put16 = [&Ico](quint16 V) { Ico.append(char(V & 0xff)).append(char(V >> 8)); };
  auto Put32 = [&Put16](quint32 V) { Put16(quint16(V & 0xffff)); Put16(quint16(V >> 16)); };
  const int Size = 32, ColourBytes = 256 * 4, PixelBytes = Size * Size, MaskBytes = Size * 4;
  Put16(0); Put16(1); Put16(1);                                   // icon file, one image
  Ico.append(char(Size)).append(char(Size)).append(char(0)).append(char(0));
  Put16(1); Put16(8); Put32(40 + ColourBytes + PixelBytes + MaskBytes); Put32(6 + 16);
  Put32(40); Put32(Size); Put32(Size * 2); Put16(1); Put16(8);   // bitmap header, height twice (XOR + AND)
  Put32(0); Put32(PixelBytes + MaskBytes); Put32(0); Put32(0); Put32(256); Put32(0);
  const QList<QRgb> Table = Indexed.colorTable();
  for (int I = 0; I < 256; ++I) {
    const QRgb C = I < Table.size() ? Table[I] : 0;
    Ico.append(char(qBlue(C))).append(char(qGreen(C))).append(char(qRed(C))).append(char(0));
  }
  for (int Y = Size - 1; Y >= 0; --Y)
    for (int X = 0; X < Size; ++X) Ico.append(char(Indexed.pixelIndex(X, Y)));
  for (int Y = Size - 1; Y >= 0; --Y) {
    quint32 Bits = 0;
    for (int X = 0; X < Size; ++X)
      if (qAlpha(Alpha.pixel(X, Y)) < 128) Bits |= 1u << (31 - X);
    Ico.append(char(Bits >> 24)).append(char(Bits >> 16)).append(char(Bits >> 8)).append(char(Bits));
  }
  QFile File(Path);
  if (!File.open(QIODevice::WriteOnly) || File.write(Ico) != Ico.size()) {
    std::fprintf(stderr, "picgen: cannot write %s\n", qPrintable(Path));
    return false;
  }
  return true;
}

// The program icon, drawn on a 32 x 32 grid and scaled to Size.
QImage Icon(int Size) {
  QImage Image(Size, Size, QImage::Format_ARGB32);
  Image.fill(Qt::transparent);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing);
  P.scale(Size / 32.0, Size / 32.0);
  QLinearGradient Sky(0, 0, 0, 32);
  Sky.setColorAt(0, QColor(0x2f, 0x8c, 0xf0));
  Sky.setColorAt(1, QColor(0x16, 0x62, 0xc4));
  P.setPen(Qt::NoPen);
  P.setBrush(Sky);
  P.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  DrawChainLink(P, QPointF(16, 16), 24, Qt::white);
  P.end();
  return Image;
}

// The icon at every size a desktop's icon theme looks for, as <Folder>/NxN/apps/<Name>.png.
bool SaveThemeIcons(const QDir& Folder, const QString& Name) {
  bool Ok = true;
  for (const int Size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const QString Dir = Folder.filePath(QStringLiteral("%1x%1/apps").arg(Size));
    if (!QDir().mkpath(Dir)) {
      std::fprintf(stderr, "picgen: cannot make %s\n", qPrintable(Dir));
      return false;
    }
    Ok = Save(Icon(Size), QDir(Dir).filePath(Name + QStringLiteral(".png")), "png") && Ok;
  }
  return Ok;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  const QStringList Args = App.arguments();
  if (Args.size() == 4 && Args.at(1) == QStringLiteral("--icons"))
    return SaveThemeIcons(QDir(Args.at(2)), Args.at(3)) ? 0 : 1;
  if (Args.size() < 2 || Args.at(1).startsWith(QLatin1Char('-'))) {
    std::fprintf(stderr, "usage: picgen <output folder>\n"
                         "       picgen --icons <theme folder> <icon name>\n");
    return 2;
  }
  const QDir Out(Args.at(1));
  if (!QDir().mkpath(Out.path())) return 1;
  bool Ok = Save(Banner(), Out.filePath("banner.jpg"), "jpeg");
  Ok = Save(Button(false), Out.filePath("button.jpg"), "jpeg") && Ok;
  Ok = Save(Button(true), Out.filePath("button_hover.jpg"), "jpeg") && Ok;
  const QImage Drawn = Icon(32);
  // 256 colours; the transparent corners go into the icon's mask.
  const QImage Indexed = Drawn.convertToFormat(QImage::Format_RGB32)
                             .convertToFormat(QImage::Format_Indexed8, Qt::PreferDither);
  Ok = SaveIcon256(Indexed, Drawn, Out.filePath("app.ico")) && Ok;
  return Ok ? 0 : 1;
}

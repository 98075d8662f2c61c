/*
 * Turns the lines of a text document into a batch request body, and prepares the service's reply,
 * or the reason for a failure, for display. The body comes from the shared builder, which is
 * handed the lines one by one through a callback. The reply functions do not call each other and
 * keep no state between calls.
 */
#include "app/BatchText.h"

#include <QTextBlock>
#include <QTextDocument>

#include "common/BatchBody.h"
#include "scan/AsciiCase.h"
#include "scan/TextLines.h"

namespace {
// A LF that needs a CR put before it.
bool BareLineFeed(std::u16string_view Reply, size_t I) {
  return Reply[I] == u'\n' && (I == 0 || Reply[I - 1] != u'\r');
}
}  // namespace

std::u16string BuildBatchBody(const QTextDocument& Lines) {
  return ::BuildBatchBody([&Lines](const auto& Take) {
    for (QTextBlock Block = Lines.firstBlock(); Block.isValid(); Block = Block.next()) {
      const QString Line = Block.text();
      // The view points into Line, so it is valid only until this pass of the loop ends.
      Take(Utf16View(Line));
    }
  });
}

QString ReplyToMemoText(std::u16string_view Reply) {
  qsizetype Size = static_cast<qsizetype>(Reply.size());
  // Adds one unit per bare LF, by the same test as the copying loop, so the uninitialized string
  // is filled exactly: "a\nb\n" has 4 units and needs 6.
  for (size_t I = 0; I < Reply.size(); ++I) Size += BareLineFeed(Reply, I);
  // Written straight into the string that the text box takes, with no copy on the way.
  QString Text(Size, Qt::Uninitialized);
  auto* Out = reinterpret_cast<char16_t*>(Text.data());
  for (size_t I = 0; I < Reply.size(); ++I) {
    if (BareLineFeed(Reply, I)) *Out++ = u'\r';
    *Out++ = Reply[I];
  }
  return Text;
}

bool IsShortLinkList(std::u16string_view Reply) {
  constexpr std::u16string_view NoLink = u"无效网址";
  bool Any = false;
  TLineWalker Lines(Reply);
  for (std::u16string_view Line; Lines.NextLine(Line);) {
    // Blank lines are skipped before Any is set, so a reply of blank lines alone gives false.
    if (Line.find_first_not_of(u" \t") == std::u16string_view::npos) continue;
    Any = true;
    const bool Link = StartsWithLowerCased(Line, u"http://") || StartsWithLowerCased(Line, u"https://");
    if (!Link && Line.substr(0, NoLink.size()) != NoLink) return false;
  }
  return Any;
}

QString FailureDetail(long Status, bool Failed, std::u16string_view ServiceRoot) {
  // Status 0 without Failed matches none of the first three cases and gets the last message.
  if (Status == 0 && Failed) {
    std::u16string_view Host = ServiceRoot;
    if (const size_t Scheme = Host.find(u"://"); Scheme != std::u16string_view::npos) Host.remove_prefix(Scheme + 3);
    return QStringLiteral("无法连接 ") + QString::fromUtf16(Host.data(), static_cast<qsizetype>(Host.size()));
  }
  if (Status >= 400) return QStringLiteral("服务器返回 HTTP ") + QString::number(Status);
  if (Failed) return QStringLiteral("服务器的回答不完整");
  return QStringLiteral("服务器的回答不是短网址列表");
}

#include "app/BatchText.h"

#include <QTextBlock>
#include <QTextDocument>

#include "common/BatchBody.h"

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
      Take(Utf16View(Line));
    }
  });
}

QString ReplyToMemoText(std::u16string_view Reply) {
  qsizetype Size = static_cast<qsizetype>(Reply.size());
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

#include "platform/Classes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

void TStrings::AddStrings(const TStrings& Strings) {
  // Count first: adding a list to itself adds its old entries once.
  const int N = Strings.Count();
  for (int I = 0; I < N; ++I) Add(Strings[I]);
}

std::u16string FoldCase(const std::u16string& S) {
  const bool Ascii = std::all_of(S.begin(), S.end(), [](char16_t C) { return C < 0x80; });
  if (Ascii) {
    std::u16string Folded(S);
    for (char16_t& C : Folded)
      if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
    return Folded;
  }
  // Full folding can lengthen a text (ß -> ss); one retry with the size ICU asks for.
  std::u16string Folded(S.size() + 8, u'\0');
  UErrorCode Status = U_ZERO_ERROR;
  int32_t Length = u_strFoldCase(Folded.data(), static_cast<int32_t>(Folded.size()), S.data(),
                                 static_cast<int32_t>(S.size()), U_FOLD_CASE_DEFAULT, &Status);
  if (Status == U_BUFFER_OVERFLOW_ERROR) {
    Folded.assign(static_cast<size_t>(Length), u'\0');
    Status = U_ZERO_ERROR;
    Length = u_strFoldCase(Folded.data(), Length, S.data(), static_cast<int32_t>(S.size()),
                           U_FOLD_CASE_DEFAULT, &Status);
  }
  if (U_FAILURE(Status)) return S;
  Folded.resize(static_cast<size_t>(Length));
  return Folded;
}

const std::u16string& TStringList::operator[](int I) const {
  if (I < 0 || I >= Count()) throw std::out_of_range("TStringList index out of bounds");
  return Items[static_cast<size_t>(I)];
}

int TStringList::Add(const std::u16string& S) {
  Items.push_back(S);  // S may be an entry of this list: use only the copy from here on
  const int NewIndex = Count() - 1;
  if (!IndexStale) Index.try_emplace(FoldCase(Items.back()), NewIndex);
  return NewIndex;
}

int TStringList::IndexOf(const std::u16string& S) const {
  if (IndexStale) RebuildIndex();
  const auto Found = Index.find(FoldCase(S));
  return Found == Index.end() ? -1 : Found->second;
}

void TStringList::Delete(int I) {
  if (I < 0 || I >= Count()) throw std::out_of_range("TStringList index out of bounds");
  Items.erase(Items.begin() + I);
  IndexStale = true;
}

void TStringList::Clear() {
  Items.clear();
  Index.clear();
  IndexStale = false;
}

void TStringList::RebuildIndex() const {
  Index.clear();
  Index.reserve(Items.size());
  for (size_t I = 0; I < Items.size(); ++I) Index.try_emplace(FoldCase(Items[I]), static_cast<int>(I));
  IndexStale = false;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  const int64_t Available = Size() - Pos;
  const int64_t N = std::min(Count, Available);
  if (N <= 0) return 0;
  std::memcpy(Buffer, Bytes.data() + Pos, static_cast<size_t>(N));
  Pos += N;
  return N;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const auto End = static_cast<size_t>(Pos + Count);
  if (End > Bytes.size()) Bytes.resize(End);
  std::memcpy(Bytes.data() + Pos, Buffer, static_cast<size_t>(Count));
  Pos += Count;
  return Count;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  Bytes.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)));
  Pos = std::min(Pos, Size());
}

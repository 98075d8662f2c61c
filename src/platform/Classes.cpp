#include "platform/Classes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/CodePage.h"
#include "scan/AsciiCase.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

void TStrings::AddStrings(const TStrings& Strings) {
  // Count first: adding a list to itself adds its old entries once.
  const int N = Strings.Count();
  for (int I = 0; I < N; ++I) Add(Strings[I]);
}

namespace {

// A multiplicative hash over the units of S, four units per step: the multiply is the slow part, so
// it runs once per 64 bits of text. With LowerAscii the units are lower-cased from A to Z first (S
// must then be ASCII); a text that is already case-folded hashes as itself, since folding leaves no A
// to Z behind, so both ways give equal hashes for texts equal ignoring case.
uint64_t HashUnits(std::u16string_view S, bool LowerAscii) {
  constexpr uint64_t Prime = 0x9E3779B97F4A7C15ull;
  uint64_t Hash = S.size() * Prime;
  size_t I = 0;
  auto Mix = [&](uint64_t Word) {
    if (LowerAscii) Word = AsciiLowerLanes(Word);
    Hash = (Hash ^ Word) * Prime;
    Hash ^= Hash >> 29;
  };
  for (; I + 4 <= S.size(); I += 4) {
    uint64_t Word;
    std::memcpy(&Word, S.data() + I, sizeof Word);
    Mix(Word);
  }
  uint64_t Tail = 0;
  std::memcpy(&Tail, S.data() + I, (S.size() - I) * sizeof(char16_t));
  Mix(Tail);
  // The index takes its slot from the low bits: mix the high bits down.
  Hash ^= Hash >> 32;
  Hash *= 0xd6e8feb86659fd93ull;
  return Hash ^ (Hash >> 32);
}

// Full case folding of both sides compared (ICU folds as it goes, without building the texts).
bool SameFoldedText(std::u16string_view A, std::u16string_view B) {
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t Order = u_strCaseCompare(A.data(), static_cast<int32_t>(A.size()), B.data(),
                                         static_cast<int32_t>(B.size()), U_FOLD_CASE_DEFAULT, &Status);
  return U_SUCCESS(Status) && Order == 0;
}

}  // namespace

std::u16string FoldCase(const std::u16string& S) {
  if (IsAsciiText(S)) {
    return LowerCase(S);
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

bool SameTextIgnoringCase(std::u16string_view A, std::u16string_view B) {
  if (A == B) return true;  // the usual answer when a list finds an entry
  // While both sides are ASCII, folded units line up one to one: a difference there is final, and so
  // is a difference in length once one side has ended (folding never removes a character).
  const size_t Common = std::min(A.size(), B.size());
  for (size_t I = 0; I < Common; ++I) {
    if ((A[I] | B[I]) >= 0x80) return SameFoldedText(A, B);
    if (AsciiLower(A[I]) != AsciiLower(B[I])) return false;
  }
  if (A.size() == B.size()) return true;
  const std::u16string_view Rest = A.size() > B.size() ? A.substr(Common) : B.substr(Common);
  return !IsAsciiText(Rest) && SameFoldedText(A, B);
}

uint64_t FoldedHash(std::u16string_view S) {
  if (IsAsciiText(S)) return HashUnits(S, true);
  return HashUnits(FoldCase(std::u16string(S)), false);
}

const std::u16string& TStringList::operator[](int I) const {
  if (I < 0 || I >= Count()) throw std::out_of_range("TStringList index out of bounds");
  return Items[static_cast<size_t>(I)];
}

int TStringList::Add(const std::u16string& S) {
  Items.push_back(S);  // S may be an entry of this list: use only the copy from here on
  const int NewIndex = Count() - 1;
  if (!IndexStale) InsertIntoIndex(NewIndex, FoldedHash(Items.back()));
  return NewIndex;
}

int TStringList::IndexOf(const std::u16string& S) const {
  if (IndexStale) RebuildIndex();
  if (Slots.empty()) return -1;
  return Slots[FindSlot(S, FoldedHash(S))].Index;
}

void TStringList::IndexOfEach(std::span<const std::u16string> Keys, std::span<int> Found) const {
  LookUpEach(Keys, [&Keys](size_t K) { return FoldedHash(Keys[K]); }, Found);
}

void TStringList::IndexOfEach(std::span<const std::u16string> Keys, std::span<const uint64_t> KeyHashes,
                              std::span<int> Found) const {
  if (KeyHashes.size() != Keys.size()) throw std::invalid_argument("IndexOfEach needs one hash per key");
  LookUpEach(Keys, [&KeyHashes](size_t K) { return KeyHashes[K]; }, Found);
}

template <class THashOf>
void TStringList::LookUpEach(std::span<const std::u16string> Keys, const THashOf& HashOf, std::span<int> Found) const {
  if (Found.size() != Keys.size()) throw std::invalid_argument("IndexOfEach needs one answer per key");
  if (IndexStale) RebuildIndex();
  if (Slots.empty()) {
    std::fill(Found.begin(), Found.end(), -1);
    return;
  }
  // A lookup reads a slot, then the entry it names, then that entry's characters, each read waiting
  // for the one before. In rounds over all keys, the reads of one round are asked for together.
  constexpr size_t Batch = 32;
  uint64_t Hashes[Batch];
  const size_t Mask = Slots.size() - 1;
  for (size_t First = 0; First < Keys.size(); First += Batch) {
    const size_t N = std::min(Batch, Keys.size() - First);
    for (size_t K = 0; K < N; ++K) {
      Hashes[K] = HashOf(First + K);
      __builtin_prefetch(&Slots[static_cast<size_t>(Hashes[K]) & Mask]);
    }
    for (size_t K = 0; K < N; ++K) {
      const int32_t Index = Slots[static_cast<size_t>(Hashes[K]) & Mask].Index;
      if (Index >= 0) __builtin_prefetch(&Items[static_cast<size_t>(Index)]);
    }
    for (size_t K = 0; K < N; ++K) {
      const int32_t Index = Slots[static_cast<size_t>(Hashes[K]) & Mask].Index;
      if (Index >= 0) __builtin_prefetch(Items[static_cast<size_t>(Index)].data());
    }
    for (size_t K = 0; K < N; ++K) Found[First + K] = Slots[FindSlot(Keys[First + K], Hashes[K])].Index;
  }
}

void TStringList::Delete(int I) {
  if (I < 0 || I >= Count()) throw std::out_of_range("TStringList index out of bounds");
  Items.erase(Items.begin() + I);
  IndexStale = true;
}

void TStringList::Clear() {
  Items.clear();
  Slots.clear();
  UsedSlots = 0;
  IndexStale = false;
}

size_t TStringList::FindSlot(const std::u16string& S, uint64_t SHash) const {
  const size_t Mask = Slots.size() - 1;
  for (size_t Slot = static_cast<size_t>(SHash) & Mask;; Slot = (Slot + 1) & Mask) {
    const TSlot& Probe = Slots[Slot];
    if (Probe.Index < 0) return Slot;
    if (Probe.Hash == static_cast<uint32_t>(SHash) && SameTextIgnoringCase(Items[static_cast<size_t>(Probe.Index)], S)) return Slot;
  }
}

void TStringList::InsertIntoIndex(int32_t Index, uint64_t SHash) const {
  if (2 * (UsedSlots + 1) > Slots.size()) {
    // Grow to keep the table at most half full; re-place the distinct entries already indexed.
    std::vector<TSlot> Old(std::max<size_t>(16, Slots.size() * 2));
    Old.swap(Slots);
    const size_t Mask = Slots.size() - 1;
    for (const TSlot& Entry : Old) {
      if (Entry.Index < 0) continue;
      size_t Slot = static_cast<size_t>(Entry.Hash) & Mask;
      while (Slots[Slot].Index >= 0) Slot = (Slot + 1) & Mask;
      Slots[Slot] = Entry;
    }
  }
  const size_t Slot = FindSlot(Items[static_cast<size_t>(Index)], SHash);
  if (Slots[Slot].Index >= 0) return;  // an equal entry comes first already
  Slots[Slot] = TSlot{static_cast<uint32_t>(SHash), Index};
  ++UsedSlots;
}

void TStringList::RebuildIndex() const {
  Slots.assign(16, TSlot{});
  UsedSlots = 0;
  IndexStale = false;
  for (size_t I = 0; I < Items.size(); ++I) InsertIntoIndex(static_cast<int32_t>(I), FoldedHash(Items[I]));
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
  const auto Start = static_cast<size_t>(Pos);
  const auto Length = static_cast<size_t>(Count);
  const char* Source = static_cast<const char*>(Buffer);
  if (Start > Bytes.size()) Bytes.resize(Start);  // a position past the end leaves zero bytes between
  // Overwrite what the stream holds from the position on, then append the rest: appending copies once,
  // where growing first would zero-fill the new part before copying over it.
  const size_t Overwritten = std::min(Length, Bytes.size() - Start);
  std::memcpy(Bytes.data() + Start, Source, Overwritten);
  Bytes.append(Source + Overwritten, Length - Overwritten);
  Pos += Count;
  return Count;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  Bytes.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)));
  Pos = std::min(Pos, Size());
}

// String lists and byte streams: the small part of the run-time library's container classes that the
// toolkit and its callers use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// An ordered list of texts. Harvesting appends to lists that callers own, and tests whether an entry is
// already there with IndexOf, so a caller may pass its own kind of list.
class TStrings {
public:
  virtual ~TStrings() = default;

  virtual int Count() const = 0;
  virtual const std::u16string& operator[](int Index) const = 0;
  // Appends S and returns its index.
  virtual int Add(const std::u16string& S) = 0;
  // Index of the first entry equal to S ignoring letter case (Unicode case folding), or -1.
  virtual int IndexOf(const std::u16string& S) const = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;

  void AddStrings(const TStrings& Strings);
};

// The standard list. IndexOf costs O(1) on average: an open-addressing hash index keeps, for each
// distinct entry (equal ignoring case), the first index holding it, keyed by a hash of its case-folded
// form. Add keeps the index current; Delete marks it stale and the next IndexOf rebuilds it, so a list
// that is only appended to never rebuilds.
class TStringList : public TStrings {
public:
  int Count() const override { return static_cast<int>(Items.size()); }
  const std::u16string& operator[](int Index) const override;
  int Add(const std::u16string& S) override;
  int IndexOf(const std::u16string& S) const override;
  void Delete(int Index) override;
  void Clear() override;
  // IndexOf for each of Keys into Found (as many entries as Keys). The answers are those of calling
  // IndexOf on each in turn; the lookups run side by side, so that the memory reads of one overlap
  // those of the others instead of each waiting for the last.
  void IndexOfEach(std::span<const std::u16string> Keys, std::span<int> Found) const;
  // The same with each key's FoldedHash worked out beforehand (KeyHashes, one per key), for a caller
  // that hashes its keys on another thread.
  void IndexOfEach(std::span<const std::u16string> Keys, std::span<const uint64_t> KeyHashes, std::span<int> Found) const;

private:
  // Eight bytes a slot, so that a large index stays small in the cache: the low 32 bits of the
  // entry's hash (which also place it) and the entry's index.
  struct TSlot {
    uint32_t Hash = 0;
    int32_t Index = -1;  // -1: empty slot
  };

  // The slot holding an entry equal to S (hash SHash), or the empty slot where it would go.
  size_t FindSlot(const std::u16string& S, uint64_t SHash) const;
  void InsertIntoIndex(int32_t Index, uint64_t SHash) const;
  void RebuildIndex() const;
  template <class THashOf>
  void LookUpEach(std::span<const std::u16string> Keys, const THashOf& HashOf, std::span<int> Found) const;

  std::vector<std::u16string> Items;
  mutable std::vector<TSlot> Slots;  // size a power of two, at most half full
  mutable size_t UsedSlots = 0;
  mutable bool IndexStale = false;
};

// Unicode case folding of a whole text (ICU full folding); ASCII takes a fast path.
std::u16string FoldCase(const std::u16string& S);
// Whether A and B are equal after full case folding, without building the folded texts when both
// are ASCII.
bool SameTextIgnoringCase(std::u16string_view A, std::u16string_view B);
// A hash of the case-folded form of S: texts that SameTextIgnoringCase finds equal hash alike.
uint64_t FoldedHash(std::u16string_view S);

// A byte stream with a size and a position.
class TStream {
public:
  virtual ~TStream() = default;

  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t Pos) = 0;
  // Read up to Count bytes at the position into Buffer; returns the bytes read.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Write Count bytes at the position, growing the stream as needed; returns the bytes written.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
};

// A stream held in memory. Writing inside the stream overwrites; writing past its end grows it.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string InitialBytes) : Bytes(std::move(InitialBytes)) {}

  int64_t Size() const override { return static_cast<int64_t>(Bytes.size()); }
  int64_t Position() const override { return Pos; }
  void SetPosition(int64_t NewPos) override { Pos = NewPos < 0 ? 0 : NewPos; }
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;

  // Cuts or extends (with zero bytes) the stream; the position is kept within the new size.
  void SetSize(int64_t NewSize);
  void Clear() { Bytes.clear(); Pos = 0; }
  // The whole content, whatever the position.
  const std::string& Data() const { return Bytes; }

private:
  std::string Bytes;
  int64_t Pos = 0;
};

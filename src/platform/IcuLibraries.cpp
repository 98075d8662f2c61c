// The functions of ICU's libicuuc (converters, case folding, UTF-8) and libicui18n (transliterators)
// that the toolkit calls, defined here under their own names: each loads its library on the first
// call that needs it and calls the library's function. Programs link this instead of ICU, so that
// commands that never convert text (webtk detect of UTF-8 files, --version) start without ICU and its
// 30 MB data library (platform/SharedLibrary.h says why). Hidden, as web/http/CurlLibrary.cpp
// explains. ICU's headers rename every function with ICU's version (ucnv_open is ucnv_open_72), and so
// these definitions and the names looked up.
//
// A library that cannot be loaded makes the first call throw ESharedLibraryError. ucnv_close of no
// converter does nothing without loading the library, as ICU's own does.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#include <unicode/utrans.h>

#include "platform/SharedLibrary.h"

namespace {

#define ICU_FUNCTION_NAME(Function) ICU_QUOTE(Function)
#define ICU_QUOTE(Name) #Name

const TSharedLibrary& Common() {
  static const TSharedLibrary Library("libicuuc.so." U_ICU_VERSION_SHORT);
  return Library;
}

const TSharedLibrary& Internationalization() {
  static const TSharedLibrary Library("libicui18n.so." U_ICU_VERSION_SHORT);
  return Library;
}

}  // namespace

// The library's function, looked up by the first call of the function that uses it.
#define ICU_REAL(Load, Name) static const auto Real = Load().Function<decltype(&Name)>(ICU_FUNCTION_NAME(Name))

#pragma GCC visibility push(hidden)
extern "C" {

int32_t u_strCaseCompare(const UChar* A, int32_t ALength, const UChar* B, int32_t BLength, uint32_t Options,
                         UErrorCode* Status) {
  ICU_REAL(Common, u_strCaseCompare);
  return Real(A, ALength, B, BLength, Options, Status);
}

int32_t u_strFoldCase(UChar* Out, int32_t Capacity, const UChar* Text, int32_t Length, uint32_t Options,
                      UErrorCode* Status) {
  ICU_REAL(Common, u_strFoldCase);
  return Real(Out, Capacity, Text, Length, Options, Status);
}

UChar* u_strFromUTF8WithSub(UChar* Out, int32_t Capacity, int32_t* OutLength, const char* Text, int32_t Length,
                            UChar32 Sub, int32_t* Substitutions, UErrorCode* Status) {
  ICU_REAL(Common, u_strFromUTF8WithSub);
  return Real(Out, Capacity, OutLength, Text, Length, Sub, Substitutions, Status);
}

char* u_strToUTF8WithSub(char* Out, int32_t Capacity, int32_t* OutLength, const UChar* Text, int32_t Length,
                         UChar32 Sub, int32_t* Substitutions, UErrorCode* Status) {
  ICU_REAL(Common, u_strToUTF8WithSub);
  return Real(Out, Capacity, OutLength, Text, Length, Sub, Substitutions, Status);
}

UConverter* ucnv_open(const char* Name, UErrorCode* Status) {
  ICU_REAL(Common, ucnv_open);
  return Real(Name, Status);
}

void ucnv_close(UConverter* Converter) {
  if (Converter == nullptr) return;
  ICU_REAL(Common, ucnv_close);
  Real(Converter);
}

void ucnv_reset(UConverter* Converter) {
  ICU_REAL(Common, ucnv_reset);
  Real(Converter);
}

void ucnv_setFallback(UConverter* Converter, UBool UsesFallback) {
  ICU_REAL(Common, ucnv_setFallback);
  Real(Converter, UsesFallback);
}

void ucnv_setSubstChars(UConverter* Converter, const char* Chars, int8_t Length, UErrorCode* Status) {
  ICU_REAL(Common, ucnv_setSubstChars);
  Real(Converter, Chars, Length, Status);
}

void ucnv_setToUCallBack(UConverter* Converter, UConverterToUCallback Action, const void* Context,
                         UConverterToUCallback* OldAction, const void** OldContext, UErrorCode* Status) {
  ICU_REAL(Common, ucnv_setToUCallBack);
  Real(Converter, Action, Context, OldAction, OldContext, Status);
}

void ucnv_setFromUCallBack(UConverter* Converter, UConverterFromUCallback Action, const void* Context,
                           UConverterFromUCallback* OldAction, const void** OldContext, UErrorCode* Status) {
  ICU_REAL(Common, ucnv_setFromUCallBack);
  Real(Converter, Action, Context, OldAction, OldContext, Status);
}

void ucnv_cbToUWriteUChars(UConverterToUnicodeArgs* Args, const UChar* Source, int32_t Length, int32_t OffsetIndex,
                           UErrorCode* Status) {
  ICU_REAL(Common, ucnv_cbToUWriteUChars);
  Real(Args, Source, Length, OffsetIndex, Status);
}

void ucnv_fromUnicode(UConverter* Converter, char** Target, const char* TargetLimit, const UChar** Source,
                      const UChar* SourceLimit, int32_t* Offsets, UBool Flush, UErrorCode* Status) {
  ICU_REAL(Common, ucnv_fromUnicode);
  Real(Converter, Target, TargetLimit, Source, SourceLimit, Offsets, Flush, Status);
}

void ucnv_toUnicode(UConverter* Converter, UChar** Target, const UChar* TargetLimit, const char** Source,
                    const char* SourceLimit, int32_t* Offsets, UBool Flush, UErrorCode* Status) {
  ICU_REAL(Common, ucnv_toUnicode);
  Real(Converter, Target, TargetLimit, Source, SourceLimit, Offsets, Flush, Status);
}

UTransliterator* utrans_openU(const UChar* Id, int32_t IdLength, UTransDirection Direction, const UChar* Rules,
                              int32_t RulesLength, UParseError* ParseError, UErrorCode* Status) {
  ICU_REAL(Internationalization, utrans_openU);
  return Real(Id, IdLength, Direction, Rules, RulesLength, ParseError, Status);
}

void utrans_transUChars(const UTransliterator* Transliterator, UChar* Text, int32_t* Length, int32_t Capacity,
                        int32_t Start, int32_t* Limit, UErrorCode* Status) {
  ICU_REAL(Internationalization, utrans_transUChars);
  Real(Transliterator, Text, Length, Capacity, Start, Limit, Status);
}

void utrans_close(UTransliterator* Transliterator) {
  if (Transliterator == nullptr) return;
  ICU_REAL(Internationalization, utrans_close);
  Real(Transliterator);
}

}  // extern "C"
#pragma GCC visibility pop

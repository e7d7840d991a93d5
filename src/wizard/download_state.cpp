/*
 * Holds the download driver's text rules: font package and character set for a language code,
 * clean-up of the content-network address, and expansion of tips. Both language functions use one
 * table lookup, so their answers for a code come from the same row. Nothing here keeps state
 * between calls.
 */
#include "wizard/download_state.h"

namespace {

struct Language {
  const wchar_t* code;
  const wchar_t* font_package;
  unsigned char charset;
};

constexpr wchar_t kLatin[] = L"Fonts - Latin";

// Character sets: ANSI 0, GREEK 161, GB2312 134, CHINESEBIG5 136.
constexpr Language kLanguages[] = {
    {L"EN", kLatin, 0},
    {L"IT", kLatin, 0},
    {L"FR", kLatin, 0},
    {L"ES", kLatin, 0},
    {L"TR", kLatin, 0},
    {L"DE", kLatin, 0},
    {L"EL", kLatin, 161},
    {L"ZH-CN", L"Fonts - Chinese (Simplified)", 134},
    {L"ZH-TW", L"Fonts - Chinese (Traditional)", 136},
};

// Returns null for an unlisted code; both callers then fall back to Latin and character set 0.
const Language* FindLanguage(const Library::String& code) {
  for (const Language& language : kLanguages) {
    if (code.CompareNoCase(language.code) == 0) return &language;
  }
  return nullptr;
}

}  // namespace

Library::String FontPackageName(const Library::String& language_code) {
  const Language* language = FindLanguage(language_code);
  return Library::String(language != nullptr ? language->font_package : kLatin);
}

unsigned char LanguageCharset(const Library::String& language_code) {
  const Language* language = FindLanguage(language_code);
  return language != nullptr ? language->charset : 0;
}

Library::String PrepareCdnAddress(const Library::String& address,
                                  const Library::String& display_name) {
  Library::String prepared(address);
  // Replacing comes first, so a separator that the name brings to the end is dropped too.
  prepared.Replace(Library::String(L"<name>"), display_name);
  const int32_t length = prepared.Length();
  if (length > 0) {
    const wchar_t last = prepared.Text()[length - 1];
    if (last == L'/' || last == L'\\') prepared.SetAt(length - 1, 0);
  }
  return prepared;
}

Library::String ExpandTip(const Library::String& pattern, const Library::String& display_name) {
  Library::String out;
  const wchar_t* p = pattern.Text();
  const wchar_t* run = p;
  for (; *p != 0; ++p) {
    // A "%" at the very end sees the terminator in p[1] and stays literal. With "Lobby", "%s: 5%%"
    // gives "Lobby: 5%".
    if (p[0] != L'%' || (p[1] != L's' && p[1] != L'%')) continue;
    Library::String piece;
    piece.Assign(run, static_cast<uint32_t>(p - run));
    out.Append(piece);
    out.Append(p[1] == L's' ? display_name : Library::String(L"%"));
    // Steps over the pair's second character, so the second "%" of "%%" cannot start another pair.
    ++p;
    run = p + 1;
  }
  out.Append(Library::String(run));
  return out;
}

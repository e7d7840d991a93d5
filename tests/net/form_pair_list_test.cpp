#include "net/form_pair_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string EncodeOne(const wchar_t* key, const wchar_t* value) {
  FormPairList list;
  list.Add(Library::String(key), Library::String(value));
  return list.Encode().get();
}

// Proves the form encoding of single pairs: space, reserved characters, UTF-8, control bytes.
TEST(FormPairListTest, EncodesOnePair) {
  const struct {
    const wchar_t* value;
    const char* expected;
  } cases[] = {
      {L"a b&c", "k=a+b%26c"},
      {L"caf\u00e9", "k=caf%c3%a9"},
      {L"\t", "k=%09"},
      {L"100%", "k=100%25"},
      {L"-_.!~*'()<>", "k=-_.!~*'()<>"},
      {L"a=b+c/d", "k=a%3db%2bc%2fd"},
      {L"\u20ac", "k=%e2%82%ac"},
      {L"", "k="},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeOne(L"k", c.value), c.expected);
}

// Proves pair order and joining, the empty list, and that the 256th pair is ignored.
TEST(FormPairListTest, JoinsPairsAndCapsTheirNumber) {
  FormPairList empty;
  EXPECT_STREQ(empty.Encode().get(), "");

  FormPairList two;
  two.Add(L"a", L"x");
  two.Add(L"b", L"y");
  EXPECT_STREQ(two.Encode().get(), "a=x&b=y");

  FormPairList full;
  for (int i = 0; i < 256; ++i) full.Add(L"k", i == 255 ? L"last" : L"v");
  EXPECT_EQ(full.Count(), 255);
  EXPECT_EQ(std::string(full.Encode().get()).find("last"), std::string::npos);
}

// Proves the report form of the driver: casino and state, in that order.
TEST(FormPairListTest, EncodesTheReportForm) {
  FormPairList form;
  form.Add(L"casino", L"Demo Casino");
  form.Add(L"state", L"UNKNOWN STATE: 3");
  EXPECT_STREQ(form.Encode().get(), "casino=Demo+Casino&state=UNKNOWN+STATE%3a+3");
}

}  // namespace

#include "library/win_handles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tests that ScopedHandle closes its handle on destruction and Reset, that
// Release hands the handle over unclosed, and that a failed call's value is none.
TEST(WinHandlesTest, ScopedHandleClosesUnlessReleased) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  DWORD flags = 0;
  { Library::ScopedHandle owner(event); }
  EXPECT_FALSE(GetHandleInformation(event, &flags));

  Library::ScopedHandle owner(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(owner);
  HANDLE released = owner.Release();
  EXPECT_FALSE(owner);
  EXPECT_TRUE(GetHandleInformation(released, &flags));
  owner.Reset(released);
  owner.Reset();
  EXPECT_FALSE(GetHandleInformation(released, &flags));

  // A failed CreateFileW (INVALID_HANDLE_VALUE) is held as none.
  Library::ScopedHandle missing(CreateFileW(L"no_such_folder\\x.txt", GENERIC_READ, 0, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(missing);
}

// Tests that FindHandle lists a folder's matches and that a handle given up by
// Release can be adopted again and is closed by its new owner.
TEST(WinHandlesTest, FindHandleListsAndAdopts) {
  wchar_t folder[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, folder), 0u);
  const std::wstring pattern = std::wstring(folder) + L"\\win_handles_probe_*.txt";
  for (const wchar_t* name : {L"win_handles_probe_1.txt", L"win_handles_probe_2.txt"}) {
    Library::ScopedHandle file(CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  WIN32_FIND_DATAW data;
  int found = 0;
  {
    Library::FindHandle find(pattern.c_str(), &data);
    ASSERT_TRUE(find.IsValid());
    do {
      ++found;
    } while (find.Next(&data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  }
  EXPECT_EQ(found, 2);

  Library::FindHandle first(pattern.c_str(), &data);
  Library::FindHandle adopted(first.Release());
  EXPECT_FALSE(first.IsValid());
  EXPECT_TRUE(adopted.IsValid());
  EXPECT_TRUE(adopted.Next(&data));
  DeleteFileW(L"win_handles_probe_1.txt");
  DeleteFileW(L"win_handles_probe_2.txt");
}

// Tests that the screen's DC and a memory DC from it are made, that ScopedSelect puts the
// DC's previous object back and that ScopedGdiObject deletes its object (GetObjectType then
// knows it no more).
TEST(WinHandlesTest, GdiOwnersRestoreAndDelete) {
  Library::ScopedWindowDc screen(nullptr);
  ASSERT_NE(screen.get(), nullptr);
  Library::ScopedMemoryDc dc(screen.get());
  ASSERT_NE(dc.get(), nullptr);
  HBITMAP raw = CreateCompatibleBitmap(screen.get(), 4, 4);
  ASSERT_NE(raw, nullptr);
  {
    Library::ScopedBitmap bitmap(raw);
    const HGDIOBJ before = GetCurrentObject(dc.get(), OBJ_BITMAP);
    {
      Library::ScopedSelect select(dc.get(), bitmap.get());
      EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BITMAP), raw);
    }
    EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BITMAP), before);
    EXPECT_EQ(GetObjectType(raw), static_cast<DWORD>(OBJ_BITMAP));
  }
  EXPECT_EQ(GetObjectType(raw), 0u);
}

// A COM object that counts its references.
class CountedUnknown : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  ULONG references = 0;
};

// Tests that ComPtr releases its reference on destruction and before it
// receives a new one.
TEST(WinHandlesTest, ComPtrReleasesItsReference) {
  CountedUnknown object;
  {
    Library::ComPtr<IUnknown> pointer;
    object.AddRef();
    *pointer.Receive() = &object;
    EXPECT_EQ(pointer.Get(), &object);
    object.AddRef();
    IUnknown** slot = pointer.Receive();
    EXPECT_EQ(object.references, 1u);
    *slot = &object;
  }
  EXPECT_EQ(object.references, 0u);
}

}  // namespace

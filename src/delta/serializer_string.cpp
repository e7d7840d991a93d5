// The String utilities of CSerializer, kept apart so the codec and checksums build
// without the foundation library.
#include "delta/serializer.h"

#include "library/string.h"

int CSerializer::WriteString(uint8_t* out, const Library::String& text) {
  return static_cast<int>(text.Serialize(out));
}

int CSerializer::ReadString(const uint8_t* in, size_t available, Library::String* text) {
  return static_cast<int>(text->Deserialize(in, available));
}

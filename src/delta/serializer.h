// CSerializer: the base of everything the delta download writes to or reads from a
// message buffer.
//
// Serialize(out) writes the object at out and returns the bytes written; with a null out it
// writes nothing and returns the bytes it would write. Deserialize(in) reads the object from
// in and returns the bytes read. The base versions write and read nothing and return 0; a
// subclass calls the base first and continues behind the bytes it reports.
//
// All integers are little-endian. The utility writers accept a null out and then only
// report their size; the readers trust the caller to have that many bytes at in.
#ifndef DELTA_SERIALIZER_H_
#define DELTA_SERIALIZER_H_

#include <cstddef>
#include <cstdint>

namespace Library {
class String;
}

class CSerializer {
 public:
  virtual int Serialize(uint8_t* out);
  virtual int Deserialize(const uint8_t* in);
  virtual ~CSerializer() = default;

  static int WriteUInt32(uint8_t* out, uint32_t value);
  static int WriteBytes(uint8_t* out, const uint8_t* data, uint32_t size);
  // A 32-bit unit count, then that many UTF-16LE units.
  static int WriteString(uint8_t* out, const Library::String& text);

  static int ReadUInt32(const uint8_t* in, uint32_t* value);
  static int ReadBytes(const uint8_t* in, uint8_t* data, uint32_t size);
  // Reads the form WriteString writes; `available` bounds it (0 when it does not fit).
  static int ReadString(const uint8_t* in, size_t available, Library::String* text);
};

#endif  // DELTA_SERIALIZER_H_

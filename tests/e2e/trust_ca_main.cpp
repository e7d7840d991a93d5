// Makes one CA certificate a trusted root of the Windows (Wine prefix) it runs in:
//   e2e_trust_ca.exe <certificate.der>
// It adds the DER certificate to the local machine's "Root" system store. The
// HTTPS end-to-end test runs it in its own prefix only, so the test CA is trusted
// there and nowhere else (never in the machine's own CA folders). Exit code 0 when
// the certificate is in the store, 1 with a message otherwise.
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The certificate store handle; closed on destruction.
class CertificateStore {
 public:
  explicit CertificateStore(HCERTSTORE store) : store_(store) {}
  ~CertificateStore() {
    if (store_ != nullptr) CertCloseStore(store_, 0);
  }
  CertificateStore(const CertificateStore&) = delete;
  CertificateStore& operator=(const CertificateStore&) = delete;

  HCERTSTORE Get() const { return store_; }

 private:
  HCERTSTORE store_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_trust_ca <certificate.der>\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fprintf(stderr, "e2e_trust_ca: cannot read %s\n", argv[1]);
    return 1;
  }
  const CertificateStore root(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
  if (root.Get() == nullptr) {
    std::fprintf(stderr, "e2e_trust_ca: CertOpenStore failed (0x%08lX)\n", GetLastError());
    return 1;
  }
  if (!CertAddEncodedCertificateToStore(
          root.Get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
          static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    std::fprintf(stderr, "e2e_trust_ca: CertAddEncodedCertificateToStore failed (0x%08lX)\n",
                 GetLastError());
    return 1;
  }
  std::printf("e2e_trust_ca: %s is a trusted root\n", argv[1]);
  return 0;
}

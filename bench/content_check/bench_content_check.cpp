// The installer's check of a signed package (packages/staged_package_check.h):
// SHA-256 of every file, hashed while it is read, and the statement's Ed25519
// signature, for a 200 MB package of one incompressible file.
//
//   bench_content_check [Google Benchmark options]   the check, in MB/s
//   bench_content_check --seconds <folder>           prints the seconds one check
//                                                    of <folder> as a package takes
//                                                    (best of three; bench/cdn_install.sh
//                                                    sets it against the installer's
//                                                    own time for the same package)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "packages/staged_package_check.h"

namespace {

namespace fs = std::filesystem;
using namespace PackageManagement;

constexpr uint64_t kPackageBytes = 200ull * 1000 * 1000;

Library::String Wide(const fs::path& path) { return Library::String(path.wstring().c_str()); }

// Signs a statement of every file below `folder` (package "Bench") with a fresh
// key and writes it into the folder; returns the key.
PublicKey SignFolder(const fs::path& folder) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  EVP_PKEY_keygen_init(context.get());
  EVP_PKEY_keygen(context.get(), &raw);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, &EVP_PKEY_free);
  fs::remove_all(folder / "signed");
  PackageStatement statement;
  statement.package = "Bench";
  statement.version = "1";
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    StatementFile file;
    file.path = fs::relative(item.path(), folder).generic_string();
    uint64_t size = 0;
    HashFile(Wide(item.path()), &size, &file.sha256);
    file.size = static_cast<uint32_t>(size);
    statement.files.push_back(file);
  }
  const std::string text = WriteStatement(statement);
  std::string signature(kSignatureBytes, '\0');
  size_t length = signature.size();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sign(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestSignInit(sign.get(), nullptr, nullptr, nullptr, key.get());
  EVP_DigestSign(sign.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length,
                 reinterpret_cast<const unsigned char*>(text.data()), text.size());
  fs::create_directories(folder / "signed");
  std::ofstream(folder / "signed" / "Bench.statement", std::ios::binary) << text;
  std::ofstream(folder / "signed" / "Bench.statement.sig", std::ios::binary) << signature;
  PublicKey public_key{};
  size_t public_length = public_key.size();
  EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &public_length);
  return public_key;
}

bool CheckOnce(const fs::path& folder, const PublicKey& key) {
  return CheckStagedPackage(Wide(folder), Wide(folder.parent_path()), Library::String(L"Bench"),
                            {key}) == PackageCheck::kVerified;
}

void BM_CheckSignedPackage200MB(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / "bench_content_check" / "Bench";
  if (!fs::exists(folder / "media.bin") || fs::file_size(folder / "media.bin") != kPackageBytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / "media.bin", std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(48);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t written = 0; written < kPackageBytes; written += block.size() * 8) {
      for (uint64_t& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(
                    std::min<uint64_t>(block.size() * 8, kPackageBytes - written)));
    }
  }
  const PublicKey key = SignFolder(folder);
  for (auto _ : state) {
    if (!CheckOnce(folder, key)) state.SkipWithError("the package did not pass");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_CheckSignedPackage200MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0) {
    // A copy of the package with its statement, so the folder itself stays as published.
    const fs::path folder = fs::temp_directory_path() / "bench_content_check_seconds" / "Bench";
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder.parent_path());
    fs::copy(argv[2], folder, fs::copy_options::recursive);
    const PublicKey key = SignFolder(folder);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!CheckOnce(folder, key)) return 1;
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
    fs::remove_all(folder.parent_path());
    std::printf("%.4f\n", best);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

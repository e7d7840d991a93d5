// One GET over a blocking Winsock socket, the answer read and thrown away: how
// fast Wine's sockets carry a large file with no HTTP library in the way.
//   winsock_get.exe <host> <port> <path> [read-bytes]
// Prints the body bytes, the seconds from connect to the last byte and MB/s.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: winsock_get <host> <port> <path> [read-bytes]\n");
    return 2;
  }
  const int read_size = argc > 4 ? std::atoi(argv[4]) : (1 << 20);
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(argv[1], argv[2], &hints, &found) != 0) return 1;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int buffer = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof(buffer));
  if (connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
    std::fprintf(stderr, "connect: %d\n", WSAGetLastError());
    return 1;
  }
  const std::string request = std::string("GET ") + argv[3] + " HTTP/1.1\r\nHost: " + argv[1] +
                              "\r\nConnection: close\r\n\r\n";
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::vector<char> bytes(read_size);
  unsigned long long total = 0;
  for (;;) {
    const int got = recv(s, bytes.data(), read_size, 0);
    if (got <= 0) break;
    total += static_cast<unsigned>(got);
  }
  QueryPerformanceCounter(&end);
  const double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
  std::printf("%llu bytes %.3f s %.1f MB/s\n", total, seconds, total / seconds / 1e6);
  closesocket(s);
  return 0;
}

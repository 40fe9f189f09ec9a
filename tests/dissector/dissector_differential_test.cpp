// Real traffic between two namespaces, captured by tcpdump under three link types, dissected
// by tshark and by our dissector, compared packet by packet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "analysis/packet_dissector.h"
#include "tests/dissector/frame_cases.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

// POSIX leaves this declaration to the program. spawn_to_file passes it on so that the child runs
// with the test's own environment.
extern char** environ;

namespace kavrelo {
namespace {

using namespace std::chrono_literals;

// Sole owner of a descriptor, where a negative value means there is nothing to close, so the
// result of a failed socket call can be wrapped as it is. Copying is deleted because two owners
// would close the same number twice, and the second close could hit a descriptor opened in
// between.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches
// pcap_close.
struct PcapCloser {
  void operator()(pcap_t* p) const { pcap_close(p); }
};
using PcapHandle = std::unique_ptr<pcap_t, PcapCloser>;

// Starts argv with standard output into out_path and standard error discarded.
pid_t spawn_to_file(const std::vector<std::string>& argv, const std::string& out_path) {
  // The pointers borrow from argv's strings, which outlive the spawn. The cast only satisfies the
  // signature of posix_spawnp, and the null pointer at the end marks where the arguments stop.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The file actions run in the child, in the order added, so the test's own descriptors 0 to 2
  // stay as they are.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno. A program that cannot be run
  // may also show up as a child that exits with 127, which wait_child then reports as a failure.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for a child at most timeout; kills it then. True when it exited with status 0.
bool wait_child(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // With WNOHANG the call returns 0 while the child still runs, which falls through to the
    // deadline check and the 20 ms sleep.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal fails here too, because WIFEXITED is false for it.
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends soon; it collects the child so that
      // no zombie is left.
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
}

// A file that does not exist yet counts as empty, which lets the readiness loop poll for captures
// that tcpdump has still to create.
std::uintmax_t file_size(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// What tshark found in one frame; empty text where a field is absent.
struct TsharkFrame {
  // Members follow kFields from its second entry on, since parse_tshark fills them by position.
  // They stay text so that an absent field (empty) differs from a zero one ("0").
  std::string ip_src, ip_dst, ipv6_src, tcp_sport, tcp_dport, tcp_flags, udp_sport, udp_dport,
      icmp_type, icmpv6_type, arp_opcode;
};
// The frame number lands in cols[0], which parse_tshark leaves out. A new field needs the same
// position here, in TsharkFrame and in the push_back of parse_tshark.
const char* const kFields[] = {"frame.number", "ip.src",      "ip.dst",      "ipv6.src",
                               "tcp.srcport",  "tcp.dstport", "tcp.flags",   "udp.srcport",
                               "udp.dstport",  "icmp.type",   "icmpv6.type", "arp.opcode"};

// occurrence=f prints only the first value of each field. An ICMP error quotes a second IP header,
// and printing both addresses would put an extra comma in the line and shift the columns that
// parse_tshark reads by position.
std::vector<std::string> tshark_argv(const std::string& pcap) {
  // No reassembly: a frame is judged alone, as the capture thread sees it.
  std::vector<std::string> argv = {"tshark", "-n",
                                   "-r",     pcap,
                                   "-o",     "ip.defragment:FALSE",
                                   "-o",     "ipv6.defragment:FALSE",
                                   "-T",     "fields",
                                   "-E",     "separator=,",
                                   "-E",     "occurrence=f",
                                   "-E",     "header=n"};
  for (const char* f : kFields) {
    argv.push_back("-e");
    argv.push_back(f);
  }
  return argv;
}

std::vector<TsharkFrame> parse_tshark(const std::string& path) {
  std::vector<TsharkFrame> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, ',')) cols.push_back(col);
    // getline yields nothing after a final comma, so a line without an ARP opcode, with its 11
    // commas, splits into 11 pieces. The resize adds the twelfth as an empty string and keeps
    // cols[11] in range.
    cols.resize(std::size(kFields));
    frames.push_back({cols[1], cols[2], cols[3], cols[4], cols[5], cols[6], cols[7], cols[8],
                      cols[9], cols[10], cols[11]});
  }
  return frames;
}

struct OurFrame {
  PacketInfo info;
  std::string summary;
};

// Dissects each packet of a capture file in order, so index n here matches line n of tshark's
// output. If the file cannot be opened, *dlt keeps the caller's value and the result is empty.
std::vector<OurFrame> dissect_file(const std::string& path, int* dlt) {
  std::vector<OurFrame> frames;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  PcapHandle pcap(pcap_open_offline(path.c_str(), errbuf));
  if (!pcap) {
    ADD_FAILURE() << "cannot open " << path << ": " << errbuf;
    return frames;
  }
  *dlt = pcap_datalink(pcap.get());
  const LinkType link = link_type_from_dlt(*dlt);
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  PacketSummary summary;
  // Any result but 1 ends the loop, be it the end of the file or a read error. A file that breaks
  // off early therefore shows up as a difference in frame counts in compare.
  while (pcap_next_ex(pcap.get(), &header, &data) == 1) {
    // caplen is the number of bytes really stored, which can be less than the length on the wire.
    // libpcap may reuse the data at the next read, so the frame must not outlive this iteration.
    const Frame frame{std::span<const std::uint8_t>(data, header->caplen), link};
    summarize(frame, summary);
    frames.push_back({dissect(frame), std::string(summary.view())});
  }
  return frames;
}

std::string ipv4_text(std::uint32_t a) {
  char out[16];
  return std::string(out, format_ipv4(a, out));
}

// True for the ICMP messages that quote the packet that caused them: unreachable, source quench,
// redirect, time exceeded and parameter problem, and their ICMPv6 counterparts. The two lists stay
// apart because the same number differs by protocol: 3 is unreachable in ICMP but time exceeded in
// ICMPv6. An absent type is empty text and matches nothing.
bool icmp_error(const TsharkFrame& t) {
  static const char* const v4[] = {"3", "4", "5", "11", "12"};
  static const char* const v6[] = {"1", "2", "3", "4", "137"};
  for (const char* e : v4) {
    if (t.icmp_type == e) return true;
  }
  for (const char* e : v6) {
    if (t.icmpv6_type == e) return true;
  }
  return false;
}

// What kinds of frame a capture held, to show that the comparison covered them.
struct Seen {
  int tcp = 0, tcp_v6 = 0, tcp_syn = 0, tcp_rst = 0, udp = 0, icmp_echo = 0, icmp_error = 0,
      icmpv6 = 0, icmpv6_error = 0, arp = 0, ipv4_fragment = 0, ipv6_fragment = 0;
};

// Pairs frames by index and checks with EXPECT, so one bad frame does not hide the later ones.
// Presence is compared before values: each side must agree that a header exists before its fields
// are looked at.
Seen compare(const std::vector<TsharkFrame>& theirs, const std::vector<OurFrame>& ours) {
  Seen seen;
  EXPECT_EQ(theirs.size(), ours.size());
  // The size check above does not stop the function, so the shorter list bounds the loop.
  for (std::size_t n = 0; n < std::min(theirs.size(), ours.size()); ++n) {
    const TsharkFrame& t = theirs[n];
    const PacketInfo& o = ours[n].info;
    // tshark numbers frames from 1, hence n + 1.
    SCOPED_TRACE("frame " + std::to_string(n + 1) + ": " + ours[n].summary);
    EXPECT_EQ(test::bad_summary(ours[n].summary), "");
    EXPECT_EQ(test::broken_invariants(o), "");

    EXPECT_EQ(o.has_ipv4, !t.ip_src.empty());
    if (o.has_ipv4) {
      EXPECT_EQ(ipv4_text(o.ipv4_src), t.ip_src);
      EXPECT_EQ(ipv4_text(o.ipv4_dst), t.ip_dst);
    }
    EXPECT_EQ(o.has_ipv6, !t.ipv6_src.empty());
    EXPECT_EQ(o.has_arp, !t.arp_opcode.empty());
    EXPECT_EQ(o.has_icmp, !t.icmp_type.empty());
    if (o.has_icmp) {
      EXPECT_EQ(std::to_string(o.icmp_type), t.icmp_type);
    }
    EXPECT_EQ(o.has_icmpv6, !t.icmpv6_type.empty());

    if (icmp_error(t)) {
      // tshark also dissects the quoted datagram; its transport is not the packet's own.
      EXPECT_FALSE(o.has_tcp || o.has_udp || o.has_l4_port);
      (t.icmp_type.empty() ? seen.icmpv6_error : seen.icmp_error)++;
      // Without this the checks below would fail on a correct result: for a port unreachable,
      // tshark reports the ports of the quoted UDP header while ours has none.
      continue;
    }
    EXPECT_EQ(o.has_tcp, !t.tcp_sport.empty());
    // A failed EXPECT above does not stop the loop, so both sides are tested again; std::stoul
    // would throw on the empty flags of a frame that tshark does not see as TCP.
    if (o.has_tcp && !t.tcp_sport.empty()) {
      EXPECT_EQ(std::to_string(o.tcp_sport), t.tcp_sport);
      EXPECT_EQ(std::to_string(o.tcp_dport), t.tcp_dport);
      // tshark prints the flags in hexadecimal, and base 16 accepts the 0x prefix. The mask keeps
      // the low eight bits, so 0x0112 would compare as 0x12.
      EXPECT_EQ(o.tcp_flags, std::stoul(t.tcp_flags, nullptr, 16) & 0xff);
      ++seen.tcp;
      if (o.has_ipv6) ++seen.tcp_v6;
      // Equality counts the bare SYN only and leaves out SYN-ACK (0x12), while the mask test for
      // RST also counts RST-ACK (0x14).
      if (o.tcp_flags == tcp_flag::kSyn) ++seen.tcp_syn;
      if (o.tcp_flags & tcp_flag::kRst) ++seen.tcp_rst;
    }
    EXPECT_EQ(o.has_udp, !t.udp_sport.empty());
    if (o.has_udp && !t.udp_sport.empty()) {
      EXPECT_EQ(std::to_string(o.udp_sport), t.udp_sport);
      EXPECT_EQ(std::to_string(o.udp_dport), t.udp_dport);
      ++seen.udp;
    }
    if (o.has_icmp && (o.icmp_type == 0 || o.icmp_type == 8)) ++seen.icmp_echo;
    if (o.has_icmpv6) ++seen.icmpv6;
    if (o.has_arp) ++seen.arp;
    // An IPv4 fragment counts only when no ICMP, TCP or UDP header was decoded from it; the IPv6
    // count below has no such condition.
    if (o.has_ipv4 && !o.has_icmp && !o.has_tcp && !o.has_udp &&
        ours[n].summary.ends_with(" fragment")) {
      ++seen.ipv4_fragment;
    }
    if (o.has_ipv6 && ours[n].summary.ends_with(" fragment")) ++seen.ipv6_fragment;
  }
  return seen;
}

// The text must be a numeric address, as inet_pton resolves no names. The port comes in host order
// and is swapped here.
sockaddr_in6 v6_address(const char* text, std::uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}
sockaddr_in v4_address(const char* text, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

// Both addresses are added with a /64 prefix and so share one subnet, which makes them on-link
// neighbours that need neighbour discovery but no router.
constexpr const char* kV6A = "fd77::1";
constexpr const char* kV6B = "fd77::2";

// One TCP connection from the calling thread's namespace: data both ways and an orderly close.
void tcp_exchange(const sockaddr* to, socklen_t length, int listener) {
  // One thread can play both ends because the kernel completes the handshake and queues the
  // connection before accept4 is called, so neither connect nor the first send waits for the
  // server side.
  Fd client(socket(to->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(connect(client.get(), to, length), 0) << std::strerror(errno);
  ASSERT_EQ(send(client.get(), "hello", 5, 0), 5);
  Fd server(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(server.get(), 0);
  char buf[8];
  ASSERT_EQ(recv(server.get(), buf, sizeof buf, 0), 5);
  ASSERT_EQ(send(server.get(), "bye", 3, 0), 3);
  // Both ends must have read everything before they close: Linux answers a close with unread data
  // by a reset instead of a FIN. The server is declared last and so closes first.
  ASSERT_EQ(recv(client.get(), buf, sizeof buf, 0), 3);
}

// TCP and UDP from b to a with the test's own sockets: connections with data and an orderly
// close over both IP versions, a refused connection, datagrams to an open and a closed port.
void socket_traffic(const test::NetnsPair& pair) {
  // A socket stays in the network namespace where it was created. These two are opened inside a
  // and remain there after the block ends, though the rest of the function uses them from outside.
  int listener = -1, open_udp = -1;
  {
    test::ThreadInNetns in_a(pair.a());
    ASSERT_TRUE(in_a.ok());
    listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    open_udp = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  Fd listener_fd(listener), open_udp_fd(open_udp);
  const int off = 0;
  // Turning IPV6_V6ONLY off lets one socket take IPv4 traffic as well, as mapped addresses. It has
  // to happen before bind.
  for (int fd : {listener, open_udp}) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  const sockaddr_in6 any_tcp = v6_address("::", 8080), any_udp = v6_address("::", 9998);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&any_tcp), sizeof any_tcp), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(bind(open_udp, reinterpret_cast<const sockaddr*>(&any_udp), sizeof any_udp), 0);

  // Stays in force to the end of the function, so the client sockets below are created in b and
  // their traffic crosses the link.
  test::ThreadInNetns in_b(pair.b());
  ASSERT_TRUE(in_b.ok());
  const sockaddr_in tcp4 = v4_address(test::NetnsPair::kAddrA, 8080);
  const sockaddr_in6 tcp6 = v6_address(kV6A, 8080);
  tcp_exchange(reinterpret_cast<const sockaddr*>(&tcp4), sizeof tcp4, listener);
  tcp_exchange(reinterpret_cast<const sockaddr*>(&tcp6), sizeof tcp6, listener);

  const sockaddr_in refused = v4_address(test::NetnsPair::kAddrA, 8082);
  Fd refused_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_NE(connect(refused_fd.get(), reinterpret_cast<const sockaddr*>(&refused), sizeof refused),
            0);
  // The kernel's own SYNs to closed ports, each answered by a reset: a floor of SYN and RST
  // frames however the scans below fare on a loaded machine.
  for (int port = 20001; port <= 20100; ++port) {
    const sockaddr_in closed4 = v4_address(test::NetnsPair::kAddrA, port);
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_NE(connect(fd.get(), reinterpret_cast<const sockaddr*>(&closed4), sizeof closed4), 0);
  }
  // These 12 and the 100 IPv4 attempts above give 112 bare SYNs, over the floor of 100 without any
  // scan. With a reset for each, the 12 also make 24 IPv6 TCP frames, against a floor of 10.
  for (int port = 20001; port <= 20012; ++port) {
    const sockaddr_in6 closed6 = v6_address(kV6A, port);
    Fd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_NE(connect(fd.get(), reinterpret_cast<const sockaddr*>(&closed6), sizeof closed6), 0);
  }

  const sockaddr_in udp_open = v4_address(test::NetnsPair::kAddrA, 9998);
  const sockaddr_in udp_closed = v4_address(test::NetnsPair::kAddrA, 9999);
  const sockaddr_in6 udp6_closed = v6_address(kV6A, 9999);
  Fd udp4(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  Fd udp6(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Both sends return 4 because UDP does not wait for the receiver. The datagram to the closed
  // port is the one that draws an ICMP error.
  for (const sockaddr_in* to : {&udp_open, &udp_closed}) {
    EXPECT_EQ(sendto(udp4.get(), "ping", 4, 0, reinterpret_cast<const sockaddr*>(to), sizeof *to),
              4);
  }
  EXPECT_EQ(sendto(udp6.get(), "ping", 4, 0, reinterpret_cast<const sockaddr*>(&udp6_closed),
                   sizeof udp6_closed),
            4);
  std::this_thread::sleep_for(100ms);  // the port-unreachable replies
}

// One datagram from the namespace ns to a's closed port 9997 (its reply is a port unreachable).
void send_udp_from(const std::string& ns, const std::string& payload) {
  // The thread must enter ns before the socket is created, since that moment fixes the namespace
  // the datagram leaves from.
  test::ThreadInNetns in_ns(ns);
  ASSERT_TRUE(in_ns.ok());
  const sockaddr_in to = v4_address(test::NetnsPair::kAddrA, 9997);
  Fd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(sendto(udp.get(), payload.data(), payload.size(), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(payload.size()));
}

// Searches the raw file, which works because pcap stores packet bytes unchanged. A file that
// cannot be opened reads as empty and gives false.
bool file_holds(const std::string& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content.find(bytes) != std::string::npos;
}

// One tcpdump run: dlt is the link type its file must declare, and pid stays -1 until the process
// is started.
struct Capture {
  std::string name;
  std::vector<std::string> interface_args;
  int dlt;
  std::string path;
  int pid = -1;
};

// The order of the steps matters: the captures must be writing before the traffic starts and hold
// its last datagram before they are stopped, and tshark reads the files only after that. ASSERT
// guards what later steps depend on, while EXPECT lets the run go on to the comparison.
TEST(DissectorDifferential, AgreesWithTsharkOnRealTraffic) {
  KAVRELO_REQUIRE_ROOT();
  KAVRELO_REQUIRE_TOOL("tcpdump");
  KAVRELO_REQUIRE_TOOL("tshark");
  KAVRELO_REQUIRE_TOOL("nmap");
  test::NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  for (const auto& [ns, address, dev] : {std::tuple{pair.a(), kV6A, test::NetnsPair::kIfA},
                                         std::tuple{pair.b(), kV6B, test::NetnsPair::kIfB}}) {
    // nodad skips duplicate address detection, during which a new IPv6 address is tentative and
    // cannot yet be used.
    const auto r = pair.exec(
        ns, {"ip", "-6", "addr", "add", std::string(address) + "/64", "dev", dev, "nodad"});
    ASSERT_EQ(r.exit_status, 0) << r.output;
  }

  // mkdtemp writes the chosen name over the X characters, so it needs a writable array, and dir is
  // copied from it only afterwards.
  char dir_template[] = "/tmp/kavrelo_dissector_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  // Removes the directory on every way out of the test, a failed ASSERT included. The error_code
  // overload reports a failure without throwing from the destructor.
  struct RemoveDir {
    std::string path;
    ~RemoveDir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove_dir{dir};

  // One veth capture (Ethernet) and two of every interface (Linux cooked v1 and v2).
  std::vector<Capture> captures = {
      {"ether", {"-i", test::NetnsPair::kIfA}, 1, dir + "/ether.pcap"},
      {"sll", {"-i", "any", "-y", "LINUX_SLL"}, 113, dir + "/sll.pcap"},
      {"sll2", {"-i", "any", "-y", "LINUX_SLL2"}, 276, dir + "/sll2.pcap"},
  };
  for (Capture& c : captures) {
    // -U writes each packet out as it is saved, which the polling of the files below relies on. -Z
    // root keeps tcpdump from switching to another user, who could not write into the private
    // directory made by mkdtemp.
    std::vector<std::string> argv = {"tcpdump", "-n", "-U", "-Z", "root", "-s", "0"};
    argv.insert(argv.end(), c.interface_args.begin(), c.interface_args.end());
    argv.insert(argv.end(), {"-w", c.path});
    c.pid = pair.spawn(pair.a(), argv);
    ASSERT_GT(c.pid, 0);
  }
  // Ready once every capture has written a packet.
  bool ready = false;
  std::string last;
  for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
    if (attempt != 0) std::this_thread::sleep_for(100ms);
    last = pair.exec(pair.b(), {"ping", "-c", "1", "-W", "1", test::NetnsPair::kAddrA}).output;
    ready = true;
    // A pcap file starts with a 24-byte header, so a larger file holds packet data.
    for (const Capture& c : captures) ready = ready && file_size(c.path) > 24;
  }
  ASSERT_TRUE(ready) << "tcpdump did not start capturing; last ping: " << last;

  // Forget the neighbours so that ARP and neighbour discovery run again while captured.
  pair.exec(pair.a(), {"ip", "neigh", "flush", "dev", test::NetnsPair::kIfA});
  pair.exec(pair.b(), {"ip", "neigh", "flush", "dev", test::NetnsPair::kIfB});
  // With the usual MTU of 1500, a 3000-byte ping plus its 8-byte ICMP header travels over IPv4 as
  // three fragments, of 1480, 1480 and 48 bytes.
  const std::vector<std::vector<std::string>> commands = {
      {"ping", "-c", "2", "-i", "0.2", "-W", "5", test::NetnsPair::kAddrA},
      {"ping", "-c", "1", "-s", "3000", "-W", "5", test::NetnsPair::kAddrA},  // fragments
      {"ping", "-6", "-c", "2", "-i", "0.2", "-W", "5", kV6A},
      {"ping", "-6", "-c", "1", "-s", "3000", "-W", "5", kV6A},
  };
  for (const auto& argv : commands) {
    const auto r = pair.exec(pair.b(), argv);
    EXPECT_EQ(r.exit_status, 0) << r.output;
  }
  socket_traffic(pair);
  // SYN scans: SYN, SYN-ACK and RST, over both IP versions.
  for (const auto& argv :
       std::vector<std::vector<std::string>>{{"nmap", "-sS", "-Pn", "-n", "-T4", "--max-retries",
                                              "0", "-p", "1-100,8080", test::NetnsPair::kAddrA},
                                             {"nmap", "-6", "-sS", "-Pn", "-n", "-T4",
                                              "--max-retries", "0", "-p", "1-30,8080", kV6A}}) {
    const auto r = pair.exec(pair.b(), argv, 60000);
    EXPECT_EQ(r.exit_status, 0) << r.output;
  }
  // tcpdump may lag far behind the traffic on a loaded machine, and stopping it drops what it
  // has not read yet: stop only once every capture holds a last datagram sent after it all.
  const std::string end_mark = "kavrelo-differential-end-of-traffic";
  bool all_written = false;
  for (int attempt = 0; attempt < 240 && !all_written; ++attempt) {
    // The mark goes out again every tenth attempt, about every 2.5 s, so that one lost datagram
    // does not use up the whole wait of 240 times 250 ms.
    if (attempt % 10 == 0) send_udp_from(pair.b(), end_mark);
    std::this_thread::sleep_for(250ms);
    all_written = true;
    for (const Capture& c : captures) all_written = all_written && file_holds(c.path, end_mark);
  }
  ASSERT_TRUE(all_written) << "the captures did not reach the end of the traffic within 60 s";
  for (Capture& c : captures) pair.stop_background(c.pid);

  std::vector<pid_t> tsharks;
  for (const Capture& c : captures) {
    // The tshark runs work in parallel, each with its own output file beside its capture.
    tsharks.push_back(spawn_to_file(tshark_argv(c.path), c.path + ".txt"));
  }
  bool tshark_ok = true;
  // wait_child stands before tshark_ok so that a failure does not skip the wait for later
  // children. The test for pid > 0 keeps a failed spawn's -1 away from waitpid, where it means any
  // child.
  for (pid_t pid : tsharks) tshark_ok = pid > 0 && wait_child(pid, 180s) && tshark_ok;
  ASSERT_TRUE(tshark_ok) << "tshark failed";

  for (const Capture& c : captures) {
    SCOPED_TRACE(c.name);
    int dlt = -1;
    const std::vector<OurFrame> ours = dissect_file(c.path, &dlt);
    EXPECT_EQ(dlt, c.dlt);
    const std::vector<TsharkFrame> theirs = parse_tshark(c.path + ".txt");
    const Seen seen = compare(theirs, ours);
    std::printf(
        "%s: %zu frames compared; TCP %d (IPv6 %d, SYN %d, RST %d), UDP %d, ICMP echo %d, "
        "ICMP error %d, ICMPv6 %d, ICMPv6 error %d, ARP %d, fragments %d + %d\n",
        c.name.c_str(), ours.size(), seen.tcp, seen.tcp_v6, seen.tcp_syn, seen.tcp_rst, seen.udp,
        seen.icmp_echo, seen.icmp_error, seen.icmpv6, seen.icmpv6_error, seen.arp,
        seen.ipv4_fragment, seen.ipv6_fragment);
    // The traffic reached every kind of frame compared above.
    EXPECT_GE(seen.tcp_syn, 100);
    EXPECT_GE(seen.tcp_rst, 50);
    EXPECT_GE(seen.tcp_v6, 10);
    EXPECT_GE(seen.udp, 2);
    // Two echo requests and their replies already make 4.
    EXPECT_GE(seen.icmp_echo, 4);
    EXPECT_GE(seen.icmp_error, 1);
    EXPECT_GE(seen.icmpv6, 4);
    EXPECT_GE(seen.icmpv6_error, 1);
    EXPECT_GE(seen.arp, 2);
    EXPECT_GE(seen.ipv4_fragment, 2);
    EXPECT_GE(seen.ipv6_fragment, 2);
  }
}

}  // namespace
}  // namespace kavrelo

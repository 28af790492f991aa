// What the kernel alone costs one core per UDP datagram on loopback, with no ENet and no server code:
// the floor under bench/server_load's figures. One pinned thread sends at a fixed rate, round the
// sockets of as many receivers as the server has clients, while other threads drain them; then one
// pinned thread reads a fixed rate that other threads send it, draining the socket once a millisecond,
// as a busy server's passes do. On loopback the sender's core also delivers each datagram into its receiver's
// socket, as it does for the server. Prints CPU seconds per wall second and microseconds per datagram.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/CommandLine.h"

namespace {

// Seconds since the first call. The static start is set once, thread-safely, so the threads share
// one zero; callers use differences alone.
double wall() {
  static auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User plus system time of the calling thread alone. Both readings of a difference must therefore
// be taken on the measured thread itself, which keeps the far ends' work out of the figure.
double threadCpu() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

// Reads the affinity mask instead of counting cores, so a run confined to some CPUs stays inside
// them. The list is ascending; main measures on its first entry.
std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// Limits the calling thread to these CPUs. Measured threads pass a single core and far-end threads
// pass the rest, so the two do not compete for it.
void pinSelf(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Opens a non-blocking UDP socket on loopback and writes its full address to `addr`. Returns -1 on
// failure, with nothing left open.
int boundSocket(sockaddr_in& addr, int bufferBytes) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // The kernel caps both sizes at its own limits, so bufferBytes is a request, not a guarantee.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
  // Clearing leaves the port 0, which makes bind choose a free one; getsockname then fills in the
  // real port that the senders need.
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Sends `rate` datagrams a second for `seconds`, in the small bursts a loop with 1-ms passes makes.
template <class Send>
long paced(double rate, double seconds, const std::atomic<bool>* stop, Send&& send) {
  double t0 = wall();
  long sent = 0;
  while ((!stop || !stop->load()) && wall() - t0 < seconds) {
    // The total owed since the start, not a share per pass, so a late wake-up is made up in the
    // next burst. At 80,000 a second, a pass 0.6 ms after the last one owes 48 datagrams.
    auto due = static_cast<long>((wall() - t0) * rate);
    for (; sent < due; ++sent) send(sent);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Counts calls of `send`, whose argument is the running index from 0.
  return sent;
}

// Totals of one measurement: the pinned thread's CPU seconds and the datagrams it handled. main
// turns them into rates.
struct Figure {
  double cpu = 0;
  long datagrams = 0;
};

// Starts the drains, lets one pinned thread send for the whole time, then takes everything down in
// the reverse order of need.
Figure measureSend(int receivers, double rate, int bytes, double seconds, int drainThreads, int core,
                   const std::vector<int>& others) {
  std::vector<int> fds(static_cast<std::size_t>(receivers));
  std::vector<sockaddr_in> addrs(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) fds[i] = boundSocket(addrs[i], 1 << 16);
  std::atomic<bool> stop{false};
  std::vector<std::thread> drains;
  // Thread t drains sockets t, t + drainThreads and so on, so each socket has one reader. With 8
  // threads, thread 3 takes 3, 11, 19.
  for (int t = 0; t < drainThreads; ++t)
    drains.emplace_back([&, t] {
      pinSelf(others);
      char buf[2048];
      // The sockets do not block: recv fails on an empty one, which ends the inner loop and moves
      // the sweep on.
      while (!stop) {
        for (std::size_t i = static_cast<std::size_t>(t); i < fds.size(); i += static_cast<std::size_t>(drainThreads))
          while (::recv(fds[i], buf, sizeof buf, 0) > 0) {
          }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  Figure f;
  // The sender has its own thread so that threadCpu covers its work alone and main's own thread
  // stays unpinned.
  std::thread sender([&] {
    pinSelf({core});
    sockaddr_in self{};
    int fd = boundSocket(self, 4 << 20);
    std::vector<char> msg(static_cast<std::size_t>(bytes), 7);
    // Read after the socket and the message are set up, so their cost is not counted.
    double cpu0 = threadCpu();
    f.datagrams = paced(rate, seconds, nullptr, [&](long n) {
      // The running index taken round the receivers: with 4,000 of them, datagram 4,000 goes to
      // socket 0 again.
      const sockaddr_in& to = addrs[static_cast<std::size_t>(n) % addrs.size()];
      ::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    });
    f.cpu = threadCpu() - cpu0;
    ::close(fd);
  });
  // The drains must outlast the sender, and the sockets must outlast the drains, which would
  // otherwise read closed descriptors.
  sender.join();
  stop = true;
  for (auto& d : drains) d.join();
  for (int fd : fds) ::close(fd);
  return f;
}

// The mirror of measureSend: the far threads send, and one pinned thread reads a single socket.
Figure measureReceive(double rate, int bytes, double seconds, int senderThreads, int core,
                      const std::vector<int>& others) {
  sockaddr_in addr{};
  // Asks for a large buffer, since datagrams pile up while the reader sleeps: about 132 in 1 ms at
  // the default rate.
  int fd = boundSocket(addr, 16 << 20);
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < senderThreads; ++t)
    senders.emplace_back([&] {
      pinSelf(others);
      // Each unbound socket gets its own port at its first send, so the reader sees many source
      // addresses.
      std::vector<int> own(64);
      for (int& s : own) s = ::socket(AF_INET, SOCK_DGRAM, 0);
      std::vector<char> msg(static_cast<std::size_t>(bytes), 3);
      // Each thread carries an equal share: 132,000 over 8 threads is 16,500 a second. The two
      // extra seconds outlast the reader's half-second wait, and `stop` ends the senders once it
      // is done.
      paced(rate / senderThreads, seconds + 2, &stop, [&](long n) {
        ::sendto(own[static_cast<std::size_t>(n) % own.size()], msg.data(), msg.size(), 0,
                 reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
      });
      for (int s : own) ::close(s);
    });
  Figure f;
  std::thread reader([&] {
    pinSelf({core});
    // Lets the senders get up to speed before the clocks are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    char buf[2048];
    sockaddr_in from{};
    double cpu0 = threadCpu(), t0 = wall();
    while (wall() - t0 < seconds) {
      iovec io{buf, sizeof buf};
      // Rebuilt for each call, because recvmsg overwrites msg_namelen with the length of the
      // address it returned.
      msghdr m{};
      m.msg_name = &from;
      m.msg_namelen = sizeof from;
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      if (::recvmsg(fd, &m, 0) > 0) {
        ++f.datagrams;
        continue;
      }
      // Drained: a loaded server comes back a pass later, not on the next datagram's wake-up.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    f.cpu = threadCpu() - cpu0;
  });
  // The senders run until the reader has finished, so its last moments are as loaded as its first.
  reader.join();
  stop = true;
  for (auto& s : senders) s.join();
  ::close(fd);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int receivers = 4000;
  double sendRate = 80000;
  double receiveRate = 132000;
  int sendBytes = 140;
  int receiveBytes = 60;
  double seconds = 10;
  CLI::App app("udp_floor: the kernel's cost per UDP datagram on loopback, on one pinned core", "udp_floor");
  ka::cli::configure(app);
  ka::cli::wholeNumber(app, "--receivers", receivers, 1, 60000, "sockets the sends go round (default 4000)");
  ka::cli::number(app, "--send-rate", sendRate, {1, 1e7, false, "a rate of 1 to 10,000,000 a second"},
                  "datagrams sent a second (default 80000: 4,000 clients' 20 bundles)")
      ->type_name("R");
  ka::cli::number(app, "--receive-rate", receiveRate, {1, 1e7, false, "a rate of 1 to 10,000,000 a second"},
                  "datagrams received a second (default 132000: what 4,000 clients send)")
      ->type_name("R");
  ka::cli::wholeNumber(app, "--send-bytes", sendBytes, 1, 1400, "payload of a sent datagram (default 140)");
  ka::cli::wholeNumber(app, "--receive-bytes", receiveBytes, 1, 1400, "payload of a received datagram (default 60)");
  ka::cli::number(app, "--seconds", seconds, {0, 3600, true, "a number of seconds above 0, up to 3600"},
                  "length of each measurement (default 10)")
      ->type_name("S");
  // A code of 0 or more means the program ends here with it; a negative one means carry on.
  if (int code = ka::cli::parseMain(app, argc, argv); code >= 0) return code;
  std::vector<int> cpus = allowedCpus();
  if (cpus.size() < 2) {
    std::fprintf(stderr, "udp_floor: needs at least two CPUs (one measured, the others for the far ends)\n");
    return 1;
  }
  int core = cpus.front();
  std::vector<int> others(cpus.begin() + 1, cpus.end());
  // More than eight far threads are not started, however many cores there are.
  int farThreads = static_cast<int>(std::min<std::size_t>(others.size(), 8));
  std::printf("measured core %d; far ends on %zu other cores, %d threads\n", core, others.size(), farThreads);
  // The two measurements run one after the other, since both use the same core.
  Figure s = measureSend(receivers, sendRate, sendBytes, seconds, farThreads, core, others);
  // As an example, 0.4 CPU seconds for 800,000 datagrams is 0.5 us each. A count of zero prints 0
  // instead of dividing by it.
  std::printf("send: %.0f datagrams/s of %d bytes round %d sockets: cpu %.3f s/s, %.2f us a datagram\n",
              static_cast<double>(s.datagrams) / seconds, sendBytes, receivers, s.cpu / seconds,
              s.datagrams ? s.cpu / static_cast<double>(s.datagrams) * 1e6 : 0.0);
  Figure r = measureReceive(receiveRate, receiveBytes, seconds, farThreads, core, others);
  std::printf("receive: %.0f datagrams/s of %d bytes: cpu %.3f s/s, %.2f us a datagram\n",
              static_cast<double>(r.datagrams) / seconds, receiveBytes, r.cpu / seconds,
              r.datagrams ? r.cpu / static_cast<double>(r.datagrams) * 1e6 : 0.0);
  // Both runs last the same `seconds`, so their CPU times add up; a sum near 1 would fill the
  // core.
  std::printf("both on one core: %.3f s/s\n", (s.cpu + r.cpu) / seconds);
  return 0;
}

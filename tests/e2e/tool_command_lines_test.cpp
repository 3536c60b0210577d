// The tools' command lines as the README gives them, each run once against
// the project's own doubles inside a private network namespace (so the
// README's fixed addresses and ports can be used as written): every program
// started in the background must print its first line and keep running,
// every command must end with its exit status and print its key line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "support/Netns.h"

namespace {

using korvain::test::BinDir;
using korvain::test::ReadFile;

// Each value picks a branch of the loop at the end of the test. Start and Run steps go through
// bash. A Udp step is handled in this process with no child at all.
enum class Kind {
  // A Start step passes once its expect text shows in its output file. If the program ends first,
  // the step fails and its pid is not kept for the stop at the end.
  Start,  // a double or client left running until the end: its first line
  // A Run step is reaped, and its exit code is compared unless it is kAnyExit. Then the whole
  // output is searched for expect. An empty expect matches any output, because std::string::find
  // of an empty string returns 0.
  Run,    // a command run to its end: exit status and a line of its output
  // The expect text is searched for in the raw bytes of the answer. With no answer, or a spec that
  // cannot be parsed, the answer is empty and fails any non-empty expect.
  Udp,    // "ADDRESS PORT HEX": one datagram sent, a line of the answer
};

// One entry of the table, written as {kind, command, expect} or with a fourth value. Entries that
// leave the fourth value out expect exit status 0.
struct Step {
  Kind kind;
  // Given verbatim to `bash -c`, so $T, $BIN, $KORVAIN_ROOT, pipes and `&&` are expanded by the
  // shell from the environment set just before the loop.
  std::string command;
  // Matched as a substring anywhere in the output, not as a whole line.
  std::string expect;
  // Compared with the value ExitCode derives from the reaped status. Start and Udp steps never
  // look at it.
  int exitCode = 0;  // kAnyExit: either way
};

// Lies outside 0..255, the range of a normal exit status, so no command can end with it.
constexpr int kAnyExit = -100;

// The answer to one datagram, empty when none comes within a second.
std::string UdpExchange(const std::string& spec) {
  // Sized to the field widths in the format below; %63s leaves one byte for the terminating null.
  char address[64] = {};
  // Read as an int and narrowed to 16 bits only when put into the address.
  int port = 0;
  // %511s caps the hex text at 511 digits, so the request has at most 255 bytes.
  char hex[512] = {};
  if (std::sscanf(spec.c_str(), "%63s %d %511s", address, &port, hex) != 3) return std::string();
  std::string request;
  // Two hex digits make one byte, so "ab12" becomes the bytes 0xab and 0x12. A lone trailing digit
  // is dropped, because the loop needs both hex[i] and hex[i + 1]. A pair that is not hex makes
  // std::stoi throw.
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    request.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  // The socket is left unbound, so the kernel picks a local port at sendto, and the answer comes
  // back to that port. SOCK_CLOEXEC keeps the descriptor out of the children spawned later.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // When no socket can be made, the exchange ends with an empty answer.
  if (fd < 0) return std::string();
  // Value-initialised so that sin_zero and any padding are zero.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // htons puts the port in network byte order. A value above 65535 wraps in the cast.
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &to.sin_addr);
  // Stays empty unless a datagram arrives.
  std::string answer;
  // Only a send that took the whole request goes on to wait for an answer. A short or failed send
  // leaves the answer empty.
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) == static_cast<ssize_t>(request.size())) {
    // Asks only whether the socket is readable.
    pollfd p{fd, POLLIN, 0};
    // A datagram longer than 4096 bytes is cut to its first 4096 by recv, and only those bytes are
    // searched.
    char buffer[4096];
    // Waits at most 1000 ms. A timeout (0) or an error (-1) skips the read.
    if (::poll(&p, 1, 1000) == 1) {
      // Takes one datagram only; a second answer is never read.
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // An empty datagram (n == 0) or a failed read (n == -1) leaves the answer empty.
      if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // Built from a length and not from a C string, so answers with zero bytes in them stay whole.
  // Text after a zero byte can still be found.
  return answer;
}

// The programs started in the background, stopped in reverse order at the end.
struct Running {
  // Filled in start order by the loop, only with programs that printed their line and had not
  // ended.
  std::vector<pid_t> pids;
  // Runs however the test leaves its body, including an early return from a failed ASSERT.
  // Programs started before the failure are still stopped.
  ~Running() {
    // Reverse order stops each client, such as linkrover-cli, before the relay-server started
    // ahead of it. 5000 is the limit handed to StopChild for each program.
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) korvain::test::StopChild(*it, 5000);
  }
};

TEST(ToolCommandLines, EachDocumentedCommandRunsOnce) {
  // Receives the reason when the private network cannot be entered. The test is then skipped
  // rather than failed.
  std::string why;
  // Must come before any program starts, so every double binds inside the namespace and the fixed
  // addresses and ports of the table can be used.
  if (!korvain::test::EnterPrivateNetwork(true, &why)) GTEST_SKIP() << why;
  // Declared before `running`, so it is destroyed after the background programs are stopped. Their
  // log files stay in place while they run.
  korvain::test::TempRoot temp;
  const std::string t = temp.path();
  const std::string device = "--device V2A0E2E000000001:123456:workshop:10.0.0.7";
  // Keeps $T for bash to expand. The trailing space lets a subcommand be appended directly.
  const std::string cloud = "cloudtalker-cli --api https://127.0.0.1:8443 --ca $T/ca/ca.pem ";
  // Ends in '=' so the URL is appended straight after it. The assignment sets the variable only
  // for the one command that follows it on the shell line.
  const std::string mapping = "KORVAIN_SETTING_MAPPINGSERVICEURL=";
  // Starts with mkdir so the download targets under $T/fw exist. Each API prefix has its own port,
  // from 8443 to 8448, so the cloud-server instances with different options run side by side.
  const std::string firmware =
      "mkdir -p $T/fw && cloudtalker-cli --api https://127.0.0.1:8444 --ca $T/ca/ca.pem ";
  // Three settings put in front of korvain-drivers. The publisher key it names is made by a keygen
  // step that comes before every step that uses this prefix.
  const std::string drivers =
      "KORVAIN_SETTING_CLOUDAPIURL=https://127.0.0.1:8445 KORVAIN_SETTING_CLOUDCAFILE=$T/ca/ca.pem"
      " KORVAIN_SETTING_PUBLISHERKEYFILE=$T/driver-signing.pub korvain-drivers ";
  // Points korvain-update at the cloud-server on port 8446, which serves the signed installer made
  // a few steps earlier.
  const std::string update =
      "KORVAIN_SETTING_CLOUDAPIURL=https://127.0.0.1:8446 KORVAIN_SETTING_CLOUDCAFILE=$T/ca/ca.pem"
      " korvain-update ";
  // Points the cloud client at the double that serves the diagnosis modules on port 8447.
  const std::string diag = "cloudtalker-cli --api https://127.0.0.1:8447 --ca $T/ca/ca.pem ";
  // Order matters. Later steps use the files, keys and servers that earlier steps create: the
  // $T/ca/ca.pem made by make-test-ca.sh is read by every https step after it, and doubles started
  // early stay up until the test ends.
  const Step steps[] = {
      // J2534 library, simulator and probe.
      {Kind::Start, "vci-sim --bind 127.0.0.1 --echo --log $T/vci-sim.log",
       "vci-sim: device link on 127.0.0.1:38881 (fault none)"},
      {Kind::Run, "j2534-probe --name IP=127.0.0.1", "link closed; 0 unexpected status(es)"},
      {Kind::Run, "j2534-probe --name IP=127.0.0.1 --script version",
       "firmware \"VCI-SIM 1.0.0\", library \"1.0.0.0\", API \"05.00\""},
      {Kind::Run,
       "j2534-probe --lib $BIN/Korvain-W9_0500.so --name IP=127.0.0.1 --script full"
       " --messages 2 --wait-ms 200",
       "2 message(s) in"},
      {Kind::Run, "cat $T/vci-sim.log", "CMD_READ_VERSION"},
      {Kind::Run,
       "mkdir -p \"$KORVAIN_ROOT/users/$(id -u)/state/passThru5log\" && j2534-probe --name"
       " IP=127.0.0.1 >/dev/null && cat \"$KORVAIN_ROOT/users/$(id -u)\"/state/passThru5log/"
       "passThru5log_*.log",
       "=STATUS_NOERROR"},
      {Kind::Run, "rm -r \"$KORVAIN_ROOT/users/$(id -u)/state/passThru5log\"", ""},
      {Kind::Start,
       "vci-sim --bind 127.0.0.3 --port 38881 --fault split-reply --seed 0x1234 --rx-rate 50"
       " --rx-length 12 --rx-channel 5",
       "(fault split-reply)"},
      // A callback may carry more than one message on a loaded machine: the
      // line is picked by its channel and checked for the message length.
      {Kind::Run, "j2534-probe --name IP=127.0.0.3 --wait-ms 300 | grep 'callback: channel 5,'",
       "message(s), first 12 byte(s)"},
      {Kind::Run,
       "printf 'inject 5 2 16\\nrate 10 8 5\\npin 8 900\\nchannels\\nfault close\\ndrop\\nreset\\n"
       "quit\\n'"
       " | vci-sim --bind 127.0.0.4 --control",
       "connections reset"},
      {Kind::Start,
       "vci-sim --bind 127.0.0.5 --discovery --sn W9CC2412A0000042 --model W9DC01 --disc-head"
       " --disc-sep crlf --disc-no-count --disc-field vbatt=12345 --disc-omit key",
       "discovery answers on UDP"},
      {Kind::Udp, "127.0.0.5 38881 00000000", "\r\nvbatt=12345\r\n"},

      // Relay server, mapping service, relay clients and the DoIP unit (before
      // the service's doubles take the relay library's local ports).
      {Kind::Start, "relay-server --bind 127.0.0.1 --port 11923 --seed 0x5eed -v " + device,
       "relay-server listening on 127.0.0.1:11923"},
      {Kind::Start, "linkrover-cli connect 127.0.0.1 11923 V2A0E2E000000002 workshop 123456 DK1",
       "construct: status 5 (SER_SOCKET_STATUS_WAIT_CTRL_CONN)"},
      {Kind::Run,
       "linkhaven-cli connect 127.0.0.1 V2A0E2E000000002 tech 123456 --doip 1 --seconds 1",
       "user workshop"},
      {Kind::Run, "linkhaven-cli connect 127.0.0.1 V2A0E2E000000001 tech 123456 --seconds 1",
       "peer 10.0.0.7 user workshop"},
      {Kind::Run, "linkharbor-cli serve 24000 technician --doip 1 --seconds 1",
       "construct: status 1 (SER_SOCKET_STATUS_CONN_OK)"},
      {Kind::Start, "relay-server --bind 127.0.0.11 --no-seed " + device, "listening"},
      {Kind::Run,
       "KORVAIN_SETTING_RELAYLOGINTIMEOUTMS=300 linkrover-cli connect 127.0.0.11 11923 "
       "V2A0E2E000000001 workshop 123456",
       "construct: status 3", 1},
      {Kind::Start, "relay-server --bind 127.0.0.12 --junk-with-seed --bad-check " + device,
       "listening"},
      {Kind::Run, "linkhaven-cli connect 127.0.0.12 V2A0E2E000000001 tech 123456 --seconds 1",
       "construct: status 0"},
      {Kind::Start, "relay-server --bind 127.0.0.13 --split-seed --split-frames " + device,
       "listening"},
      {Kind::Run, "linkhaven-cli connect 127.0.0.13 V2A0E2E000000001 tech 123456 --seconds 1",
       "construct: status 0"},
      {Kind::Run, "relay-server --bind 127.0.0.13 --junk-with-seed --split-frames",
       "--junk-with-seed cannot go with --split-frames", 2},
      {Kind::Start, "relay-server --bind 127.0.0.14 --silent-after-login " + device, "listening"},
      {Kind::Run, "linkhaven-cli connect 127.0.0.14 V2A0E2E000000001 tech 123456 --seconds 1",
       "construct: status 0"},
      {Kind::Start, "relay-server --bind 127.0.0.15 --close-after-login " + device, "listening"},
      // The close may come before the constructor returns (exit 1) or after;
      // the status polled 2 s later shows it.
      {Kind::Run, "linkhaven-cli connect 127.0.0.15 V2A0E2E000000001 tech 123456 --seconds 3",
       "status -2 (SER_SOCKET_STATUS_DISCONN)", kAnyExit},
      {Kind::Start, "relay-server --bind 127.0.0.16 --refuse 2 " + device, "listening"},
      {Kind::Run, "linkhaven-cli connect 127.0.0.16 V2A0E2E000000001 tech 123456 --seconds 1",
       "construct: status 5 (SER_SOCKET_STATUS_ERR_KEY)", 1},
      {Kind::Start, "mapping-double --bind 127.0.0.1 --port 8080 --ip 127.0.0.1",
       "mapping-double listening on 127.0.0.1:8080"},
      {Kind::Run, mapping + "http://127.0.0.1:8080 linkhaven-cli lookup V2A0E2E000000001 123456",
       "ok 127.0.0.1"},
      {Kind::Run, mapping + "http://127.0.0.1:8080 linkrover-cli lookup", "ok 127.0.0.1"},
      {Kind::Start,
       "mapping-double --bind 127.0.0.17 --port 8080 --status 200"
       " --body '{\"code\":200,\"data\":{\"ip\":\"10.9.8.7\"}}'",
       "listening"},
      {Kind::Run, mapping + "http://127.0.0.17:8080 linkhaven-cli lookup V2A0E2E000000001 123456",
       "ok 10.9.8.7"},
      {Kind::Start, "doip-standin --bind 127.0.0.1 --port 13400 --vin KORVAINTEST000042 -v",
       "doip-standin: 127.0.0.1:13400"},
      {Kind::Udp, "127.0.0.1 13400 02fd000100000000", "KORVAINTEST000042"},

      // Discovery service, mailbox tool and relay-answer.
      {Kind::Start, "KorvainService", "KorvainService running, root "},
      {Kind::Run, "korvain-mailbox dump", "(no current VCI)"},
      {Kind::Start, "relay-answer", "relay-answer on 127.0.0.1:39889"},
      {Kind::Start, "dbus-daemon --session --nofork --print-address --address=unix:path=$T/bus",
       "unix:path="},
      {Kind::Start, "nm-double --bus unix:path=$T/bus --device wlan0=192.168.100.1 --device eth0",
       "ready"},
      {Kind::Run,
       "dbus-send --bus=unix:path=$T/bus --print-reply --dest=org.freedesktop.NetworkManager"
       " /org/freedesktop/NetworkManager/DHCP4Config/2 org.freedesktop.DBus.Properties.Get"
       " string:org.freedesktop.NetworkManager.DHCP4Config string:Options",
       "192.168.100.1"},
      {Kind::Run,
       "dbus-send --bus=unix:path=$T/bus --print-reply --dest=org.freedesktop.NetworkManager"
       " /org/freedesktop/NetworkManager org.korvain.NmDouble.SetLease string:eth0"
       " string:10.0.0.1",
       "method return"},
      {Kind::Run,
       "dbus-send --bus=unix:path=$T/bus --print-reply --dest=org.freedesktop.NetworkManager"
       " /org/freedesktop/NetworkManager org.korvain.NmDouble.CallCount string:eth0",
       "uint32 "},
      {Kind::Run, "korvain-mailbox relay-on", ""},
      {Kind::Run, "korvain-mailbox watch 2", "SN = W9CC2412R0000009"},
      {Kind::Start, "vci-sim --bind 169.254.100.1", "device link on 169.254.100.1:38881"},
      {Kind::Run, "j2534-probe --name - --script version", "firmware \"VCI-SIM 1.0.0\""},
      // J2534 over the network: this VCI behind a workshop side, the first
      // simulator as the local VCI.
      {Kind::Start, "linkrover-cli connect 127.0.0.1 11923 V2A0E2E000000003 workshop 123456",
       "construct: status 5"},
      {Kind::Run,
       "KORVAIN_SETTING_SHADOWLANELOCALVCI=127.0.0.1 shadowlane-cli 127.0.0.1 V2A0E2E000000003 "
       "tech 123456 --channel 5:6,14:500000 --channel 5:3,11:500000:2000000 --ignition 8 "
       "--seconds 1",
       "status 0 (REMOTE_STATUS_NOERROR) peer 127.0.0.1 user workshop"},
      {Kind::Run, "korvain-mailbox list", "count = 0"},
      {Kind::Run, "korvain-mailbox select R0000009", ""},
      {Kind::Run, "korvain-mailbox select --clear", ""},
      {Kind::Run, "korvain-mailbox raw", "0000: "},
      {Kind::Run, "korvain-mailbox relay-off", ""},
      {Kind::Run, "korvain-mailbox reset", ""},

      // Companion builds.
      {Kind::Run, "companion-sign keygen $T/signing.pem $T/signing.pub", ""},
      {Kind::Run,
       "echo build > $T/KorvainApp.bin && companion-sign sign $T/signing.pem "
       "$T/KorvainApp.bin",
       ""},
      {Kind::Run, "companion-sign verify $T/signing.pub $T/KorvainApp.bin", "valid"},
      {Kind::Run,
       "echo other >> $T/KorvainApp.bin; companion-sign verify $T/signing.pub "
       "$T/KorvainApp.bin",
       "invalid signature", 1},

      // Web API double and cloud client (and mapping-double over https).
      {Kind::Run, "make-test-ca.sh $T/ca 127.0.0.1 localhost && ls $T/ca", "server.pem"},
      {Kind::Start,
       "mapping-double --bind 127.0.0.1 --port 18443 --ip 127.0.0.9 --cert $T/ca/server.pem"
       " --key $T/ca/server.key",
       "listening"},
      {Kind::Run,
       mapping + "https://127.0.0.1:18443 KORVAIN_SETTING_MAPPINGCAFILE=$T/ca/ca.pem"
                 " linkhaven-cli lookup V2A0E2E000000001 123456",
       "ok 127.0.0.9"},
      {Kind::Run, "mkdir -p $T/files && echo hello > $T/files/a.txt", ""},
      {Kind::Start,
       "cloud-server --bind 127.0.0.1 --cert $T/ca/server.pem --key $T/ca/server.key"
       " --port 8443 --user me@example.org:secret --log $T/cloud.log --code 654321"
       " --token TOKEN-1 --latest-size 1000 --files $T/files --answer email=error:exists",
       "cloud-server listening on https://127.0.0.1:8443"},
      {Kind::Run, cloud + "sms 13800000000", "sms: 200"},
      {Kind::Run, cloud + "email me@example.org", "email: 400", 1},
      {Kind::Run, "echo secret | " + cloud + "login-email me@example.org",
       "login-email: accepted, token received (7 characters)"},
      {Kind::Run, cloud + "login-sms 13800000000 654321", "login-sms: accepted"},
      {Kind::Run, "echo new-pw | " + cloud + "register new@example.org 654321", "register: 200"},
      {Kind::Run, "echo new-pw | " + cloud + "reset new@example.org 654321", "reset: 200"},
      {Kind::Run, cloud + "latest SN1 SW1 versionNo", "latest: 0 \"V1.0.3\""},
      {Kind::Run, cloud + "info SN1 SW1", "url: https://127.0.0.1:8443/dl/good?size=1000"},
      {Kind::Run, cloud + "download 'https://127.0.0.1:8443/dl/good?size=100000' $T/pkg.bin",
       "download: 1 (done)"},
      {Kind::Run, cloud + "download-sw SN1 SW1 $T/sw.bin", "download: 1 (done)"},
      {Kind::Run, cloud + "download https://127.0.0.1:8443/files/a.txt $T/a.txt && cat $T/a.txt",
       "hello"},
      {Kind::Run, "cat $T/cloud.log", "GET /files/a.txt -> 200"},

      // The firmware store of the web API double.
      {Kind::Run, "companion-sign keygen $T/fw-signing.pem $T/fw-signing.pub", ""},
      {Kind::Start,
       "cloud-server --cert $T/ca/server.pem --key $T/ca/server.key --port 8444"
       " --release KorvainMT7628Firmware=V2.0.0 --release KorvainApp=V2.1.0"
       " --image KorvainW9TFirmWare=10239 --signing-key $T/fw-signing.pem",
       "cloud-server listening on https://127.0.0.1:8444"},
      {Kind::Run, firmware + "latest SN1 KorvainMT7628Firmware versionNo", "latest: 0 \"V2.0.0\""},
      {Kind::Run,
       firmware + "download https://127.0.0.1:8444/firmware/KorvainApp.bin $T/fw/KorvainApp.bin",
       "download: 1 (done)"},
      {Kind::Run,
       firmware +
           "download https://127.0.0.1:8444/firmware/KorvainApp.bin.sig $T/fw/KorvainApp.bin.sig",
       "download: 1 (done)"},
      {Kind::Run, "companion-sign verify $T/fw-signing.pub $T/fw/KorvainApp.bin", "valid"},
      // Vehicle-driver packages: the stand-in package, the double's routes and
      // the driver page without the window.
      {Kind::Run, "companion-sign keygen $T/driver-signing.pem $T/driver-signing.pub", ""},
      {Kind::Run,
       "make-driver-package.sh --signing-key $T/driver-signing.pem --package BMW --version 1.2.0"
       " $T/packages/Korvain_BMW.zip BMW_Probewell.exe",
       "BMW_Probewell.exe Moorstay.so Pivotane.so readme.txt"},
      {Kind::Run, "companion-sign verify-package $T/driver-signing.pub $T/packages/Korvain_BMW.zip",
       "valid: package BMW version 1.2.0"},
      {Kind::Run,
       "companion-sign verify-package $T/driver-signing.pub $T/packages/Korvain_BMW.zip BENZ",
       "the signature is another package's", 1},
      {Kind::Start,
       "cloud-server --cert $T/ca/server.pem --key $T/ca/server.key --port 8445"
       " --driver-packages $T/packages --driver-version 1.2.0",
       "cloud-server listening on https://127.0.0.1:8445"},
      {Kind::Run, drivers + "--sn W9CC2412A0000042 list",
       "Korvain_BMW            Install    latest 1.2.0"},
      {Kind::Run, drivers + "--sn W9CC2412A0000042 install Korvain_BMW",
       "Korvain_BMW            Installed  installed 1.2.0  latest 1.2.0"},
      {Kind::Run, drivers + "--sn W9CC2412A0000042 disable Korvain_BMW", "Disabled"},
      {Kind::Run, drivers + "--sn W9CC2412A0000042 enable Korvain_BMW", "Installed"},
      {Kind::Run, drivers + "uninstall Korvain_BMW",
       "question: Confirm to uninstall BMW driver? yes"},
      {Kind::Run,
       drivers + "--screenshot $T/drivers.png install-local $T/packages/Korvain_BMW.zip"
                 " && ls $T/drivers.png",
       "drivers.png"},

      // The program's own upgrade: a signed installer with the upgrader
      // stand-in, the double's release and the update page without the window.
      {Kind::Run, "make-driver-package.sh $T/app/KorvainInstall.zip Hopvane", "Hopvane"},
      {Kind::Run, "companion-sign keygen $T/publisher.pem $T/publisher.pub", ""},
      {Kind::Run, "companion-sign sign $T/publisher.pem $T/app/KorvainInstall.zip", ""},
      {Kind::Start,
       "cloud-server --cert $T/ca/server.pem --key $T/ca/server.key --port 8446"
       " --app-release 1.1.29.0 --app-installer $T/app/KorvainInstall.zip",
       "cloud-server listening on https://127.0.0.1:8446"},
      {Kind::Run, update + "--lang en check", "button: Update (enabled)"},
      {Kind::Run,
       "KORVAIN_SETTING_PUBLISHERKEYFILE=$T/publisher.pub KORVAIN_STANDIN_LOG=$T/upgrader.log"
       " KORVAIN_STANDIN_LIFETIME=0 TMPDIR=$T " +
           update + "--lang en install",
       "the upgrader ran and ended well"},
      {Kind::Run, "cat $T/upgrader.log", "/KorvainSerial"},

      // The diagnosis modules' file storage: a stand-in module with its
      // signature, made by the double with the firmware store's key.
      {Kind::Run,
       "mkdir -p $T/diag/Bmw/2.1.0/Bmw && echo 2.1.0 > $T/diag/Bmw/Version.ini"
       " && cp $BIN/diag-module-standin.so $T/diag/Bmw/2.1.0/Bmw/Diag.dll",
       ""},
      {Kind::Start,
       "cloud-server --cert $T/ca/server.pem --key $T/ca/server.key --port 8447"
       " --diag-modules $T/diag --signing-key $T/fw-signing.pem",
       "cloud-server listening on https://127.0.0.1:8447"},
      {Kind::Run,
       diag + "download https://127.0.0.1:8447/z5tum/Bmw/Version.ini $T/Version.ini"
              " && cat $T/Version.ini",
       "2.1.0"},
      {Kind::Run, diag + "download https://127.0.0.1:8447/z5tum/Bmw/2.1.0/Bmw/Diag.dll $T/Diag.dll",
       "download: 1 (done)"},
      {Kind::Run,
       diag + "download https://127.0.0.1:8447/z5tum/Bmw/2.1.0/Bmw/Diag.dll.sig $T/Diag.dll.sig",
       "download: 1 (done)"},
      {Kind::Run, "companion-sign verify $T/fw-signing.pub $T/Diag.dll", "valid"},
      // A second double on a port in use does not start (and share it).
      {Kind::Run, "cloud-server --cert $T/ca/server.pem --key $T/ca/server.key --port 8447",
       "cannot listen on 127.0.0.1:8447", 1},

      // WiFi module of the simulator and the stand-in art.
      {Kind::Start,
       "vci-sim --bind 127.0.0.2 --wifi --wifi-port 38882 --wifi-ap Bay-7:bay-key-7"
       " --log $T/wifi.log",
       "wifi module on 127.0.0.2:38882"},
      {Kind::Run, "airtuner-cli scan 127.0.0.2", "Bay-7"},
      {Kind::Start, "vci-sim --bind 127.0.0.6 --wifi --wifi-fault close", "(fault close)"},
      {Kind::Run, "airtuner-cli get-key 127.0.0.6 W9CC2412A0000001", "", 1},
      {Kind::Run, "korvain-artgen $T/art", "202 files written under"},
      // The advertising picture pack of the file storage, drawn by the artgen.
      {Kind::Run,
       "mkdir -p $T/ads && cp $T/art/image/AD_1_en.png \"$T/ads/www.korvain.example@vci#1.png\"",
       ""},
      {Kind::Run, "7zz a -tzip $T/tu_en.zip \"$T/ads/www.korvain.example@vci#1.png\"",
       "Everything is Ok"},
      {Kind::Start,
       "cloud-server --cert $T/ca/server.pem --key $T/ca/server.key --port 8448"
       " --ad-pack en=$T/tu_en.zip",
       "cloud-server listening on https://127.0.0.1:8448"},
      {Kind::Run,
       "cloudtalker-cli --api https://127.0.0.1:8448 --ca $T/ca/ca.pem download"
       " https://127.0.0.1:8448/software/Korvain_PC_zip/pics/en/tu.zip $T/tu.zip"
       " && 7zz l $T/tu.zip",
       "www.korvain.example@vci#1.png"},
  };

  // The commands' environment: the built programs first on the path, the
  // temporary folder as $T, the programs' root inside it.
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (BinDir() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  ::setenv("KORVAIN_ROOT", (t + "/root").c_str(), 1);
  ::setenv("T", t.c_str(), 1);
  ::setenv("BIN", BinDir().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Its destructor stops every program left running, whether the loop ends or an ASSERT leaves the
  // test early.
  Running running;
  // Numbers the output files step1.out, step2.out and so on. It counts Udp steps too, although
  // they write no file.
  int n = 0;
  for (const Step& step : steps) {
    // Every failure inside this iteration is reported with the command as written, before the
    // shell expands it.
    SCOPED_TRACE(step.command);
    // A separate file per step keeps the output of background programs, which may go on writing,
    // apart from the output checked by later steps.
    const std::string out = t + "/step" + std::to_string(++n) + ".out";
    if (step.kind == Kind::Udp) {
      // A missing answer gives an empty string, so this check fails unless expect is empty.
      EXPECT_NE(UdpExchange(step.command).find(step.expect), std::string::npos);
      continue;
    }
    // `exec` makes bash replace itself with the program. The pid that waitpid checks and StopChild
    // later stops is then the program's own, not a shell waiting on it.
    const std::string line = step.kind == Kind::Start ? "exec " + step.command : step.command;
    // The child's output goes to `out`, which the checks below read back.
    const pid_t pid = korvain::test::Spawn({"bash", "-c", line}, out);
    // A failed spawn ends the test here. The destructor of `running` still stops the programs
    // started so far.
    ASSERT_GT(pid, 0);
    if (step.kind == Kind::Start) {
      bool ended = false;
      EXPECT_TRUE(korvain::test::PollUntil(
          [&] {
            // WNOHANG checks without blocking. Once the child is reaped here, its pid must not be
            // stopped later, which is why the flag is kept.
            if (::waitpid(pid, nullptr, WNOHANG) == pid) ended = true;
            // Polling stops when the expected text shows or when the program has ended. A program
            // that exits at once fails without waiting out the 10000 limit.
            return ended || ReadFile(out).find(step.expect) != std::string::npos;
          },
          10000))
          << ReadFile(out);
      // A program that printed its line and then ended still fails this step, because later steps
      // talk to it.
      EXPECT_FALSE(ended) << ReadFile(out);
      // Only live programs are recorded, so StopChild is never called on a pid already reaped
      // above.
      if (!ended) running.pids.push_back(pid);
      continue;
    }
    // ReapChild is given a limit of 30000 for the command. The exit code taken from the reaped
    // status is what gets compared below.
    const int code = korvain::test::ExitCode(korvain::test::ReapChild(pid, 30000));
    const std::string printed = ReadFile(out);
    // Lets a step accept either outcome. For example, the connect to the server that closes after
    // login may end before or after its constructor returns.
    if (step.exitCode != kAnyExit) {
      EXPECT_EQ(code, step.exitCode) << printed;
    }
    // Checked whatever the exit code is, so a step expecting status 1 must still print its line.
    // For example, the verify after "echo other >>" must exit 1 and print "invalid signature".
    EXPECT_NE(printed.find(step.expect), std::string::npos) << printed;
  }
}

}  // namespace

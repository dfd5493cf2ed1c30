// The simulator's out-of-band front end: R_SC_COMMAND requests in over UDP,
// R_SC_COMMAND_ACK answers out, each command run on the model's command
// device that CDB byte 1 selects (description order). Faults on the UDP
// level come on demand.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model.h"

namespace fakearray {

// Faults of the front end, used in order of arrival; times -1 for ever.
//   silence   no answer
//   late      first an answer carrying the previous incno, then the answer
//   other     the answer from another socket (another port)
//   repeat    the answer twice
//   status    the answer's status := value, msglen 0
//   badlen    the answer's msglen says value more bytes than are sent
//   delay     the answer after value milliseconds (the front end waits)
struct ip_fault {
    std::string kind;
    int times = 1;
    int value = 0;
};

// One request as received.
struct ip_seen {
    uint8_t cdb[16];
    int32_t msglen;
    uint32_t incno;
    std::vector<uint8_t> data;  // behind the CDB area
};

class ip_front {
public:
    explicit ip_front(model &m);
    ~ip_front();
    ip_front(const ip_front &) = delete;
    ip_front &operator=(const ip_front &) = delete;

    // Binds the loopback address of the family (2 or 23) on a port the
    // system chooses and starts serving; the port, or -1.
    int start(int family);
    void stop();
    void fault(const ip_fault &f);
    std::vector<ip_seen> seen();
    // The answer to one request (the body after the header): exposed for
    // the tests of the server side too. Returns the status.
    int32_t run(const uint8_t *body, int32_t msglen, std::vector<uint8_t> &out);

    // The R_SC_COMMAND_ACK datagram that answers a request datagram (the
    // sender field := own), empty when the device is silent. The DTLS front
    // end answers with it too.
    std::vector<uint8_t> answer(const uint8_t *dg, size_t n, const uint8_t *own);

private:
    void loop();
    model &m_;
    std::atomic<bool> stop_{false};
    std::thread th_;
    int64_t sock_ = -1, other_ = -1;
    int family_ = 2;
    std::mutex mu_;
    std::vector<ip_fault> faults_;
    std::vector<ip_seen> seen_;
};

}  // namespace fakearray

// The array simulator's front ends around one model: the local-path socket
// of every command device (the host-description contract of the Linux
// stand-in), the control channel (UDP on the loopback address) and the
// host-description fragment that points the host layer at the devices.
#pragma once
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model.h"

namespace fakearray {

class server {
public:
    explicit server(model &m);
    ~server();  // stops every front end
    server(const server &) = delete;
    server &operator=(const server &) = delete;

    // The socket name of a device: its description name, '.' and this
    // process's id, so that simulators of parallel tests never meet.
    std::string socket_name(const cmddev &d) const;
    // The host-description records of the local command devices.
    std::string fragment() const;
    // Starts the device front ends; false with why.
    bool start(std::string &why);
    // Binds the control channel on 127.0.0.1 (port 0: any); its port, or -1.
    int control_open();
    // Serves the control channel until "quit" or until ms pass; false when
    // the time ran out.
    bool control_serve(int ms);
    void stop();

private:
    struct dev_front;
    void serve_conn(dev_front *fp, int conn);
    std::string ctqm_report(const std::string &line);
    model &m_;
    std::atomic<bool> stop_{false};
    std::vector<std::unique_ptr<dev_front>> fronts_;
    int64_t ctl_ = -1;
};

}  // namespace fakearray

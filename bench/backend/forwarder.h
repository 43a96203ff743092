#pragma once
// The floor of a relay that, like ours, passes on every event at once: a byte pump between a client and
// the model server double, on threads of its own, that parses nothing and sends each event of the answer
// as soon as it has it, one send per event (it cuts the bytes it receives after each event's blank line
// and chunk end). Reading the double's answer through it costs one more loopback hop per event and
// nothing else, so the chunk rate it keeps is the most such a relay can keep on this machine.

#include <cstdint>
#include <memory>

namespace tamberlo::bench {

class Forwarder {
public:
    // Listens on a free loopback port and forwards every connection to 127.0.0.1:target, until the bench
    // ends.
    explicit Forwarder(std::uint16_t target);
    ~Forwarder();
    std::uint16_t port() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tamberlo::bench

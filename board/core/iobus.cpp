#include "board/core/iobus.h"

namespace board {

void IoBus::attach(std::uint16_t first, std::uint16_t last, PortDevice* dev, bool self_scheduled) {
    ranges_.push_back({first, last, dev, self_scheduled});
    if (last >= direct_from_) direct_from_ = kNoPort;
    // The vector may have moved, and a new range may shadow the one remembered.
    last_port_ = kNoPort;
    if (schedule_) schedule_->changed();
}

const IoBus::Range* IoBus::search(std::uint16_t port) const {
    last_port_ = port;
    last_ = nullptr;  // an unclaimed port is remembered too
    for (auto r = ranges_.rbegin(); r != ranges_.rend(); ++r) {
        if (port >= r->first && port <= r->last) {
            last_ = &*r;
            break;
        }
    }
    return last_;
}

}  // namespace board

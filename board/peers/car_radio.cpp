/*
 * Plays the radio's side of a register interface. Commands log their grammar and write request or
 * flag registers through send(), which also reports each write as a bus frame. In the other
 * direction, a strobe passed to player_wrote() makes refresh() read the report registers into
 * display_, log them and call the listener. The track and disc in display_ are therefore the last
 * reported ones, while its two flags follow the radio's own commands.
 */
#include "board/peers/car_radio.h"

#include <cstdio>

#include "board/host/events.h"

namespace board {

std::string latin1_display_text(const std::uint8_t* bytes, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = bytes[i];
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            out += '?';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Codes A0 to FF equal their Unicode code points and take two bytes: E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

CarRadio::CarRadio(RadioBus bus, EventLog& log) : bus_(std::move(bus)), log_(log) {
    // Read before flags_to_bus() writes the register, or the default of false would clear the kept
    // random bit.
    display_.random = (bus_.read(kFlags) & kRandomBit) != 0;
    display_.selected = true;
    flags_to_bus();
}

void CarRadio::command(const std::string& grammar) { log_.add("radio", grammar); }

void CarRadio::logged(std::initializer_list<std::uint8_t> head, const std::uint8_t* rest, std::size_t n) {
    if (!on_bus_) return;
    std::string frame(head.begin(), head.end());
    frame.append(reinterpret_cast<const char*>(rest), n);
    // The listener gets a view of a local string, so it must copy what it wants to keep.
    on_bus_(frame);
}

void CarRadio::send(unsigned reg, std::uint8_t value) {
    bus_.write(reg, value);
    logged({0xAD, static_cast<std::uint8_t>(reg), value});
}

void CarRadio::flags_to_bus() {
    // Starts from the register's present value so that the other six bits survive: 0x05 with both
    // flags on becomes 0x87.
    std::uint8_t f = bus_.read(kFlags);
    f = static_cast<std::uint8_t>(display_.random ? f | kRandomBit : f & ~kRandomBit);
    f = static_cast<std::uint8_t>(display_.selected ? f | kSelectedBit : f & ~kSelectedBit);
    send(kFlags, f);
}

void CarRadio::track(unsigned n) {
    command("track " + std::to_string(n));
    // A track of the current disc: no disc number goes with it.
    send(kDiscRequest, 0);
    send(kTrackRequest, static_cast<std::uint8_t>(n));
}

void CarRadio::disc(unsigned d) {
    command("disc " + std::to_string(d));
    // The player looks at the disc only with a request for track 1, so the disc first.
    send(kDiscRequest, static_cast<std::uint8_t>(d));
    send(kTrackRequest, 1);
}

void CarRadio::next() {
    command("next");
    send(kRelative, 1);
}

void CarRadio::random(bool on) {
    command(on ? "random on" : "random off");
    display_.random = on;
    flags_to_bus();
}

void CarRadio::select(bool on) {
    command(on ? "select" : "deselect");
    // Set before flags_to_bus(), which takes the bit from display_; the select notice then follows
    // the register frame.
    display_.selected = on;
    flags_to_bus();
    logged({0xAF, static_cast<std::uint8_t>(on ? 1 : 0)});
}

void CarRadio::set_register(unsigned reg, std::uint8_t value) {
    command("reg " + std::to_string(reg) + " " + std::to_string(value));
    send(reg, value);
    // A direct write to the flags must reach display_ too, or the next flags_to_bus() would put
    // the old bits back.
    if (reg == kFlags) {
        display_.random = (value & kRandomBit) != 0;
        display_.selected = (value & kSelectedBit) != 0;
    }
}

void CarRadio::track_up() {
    // Counts from the last reported track, not the last requested one: 12 of 12 gives 1. With a
    // count of 0 there is no wrap.
    const int up = display_.track + 1;
    track(static_cast<unsigned>(up > display_.count && display_.count > 0 ? 1 : up));
}

void CarRadio::track_down() { track(static_cast<unsigned>(display_.track > 1 ? display_.track - 1 : 1)); }

void CarRadio::player_wrote(unsigned reg, std::uint8_t value) {
    if (reg != kStrobe) return;
    refresh();
    // The frame is 15 bytes: AE, the strobe value, eight of text and five of report, all as they
    // stand in the registers, with the text and seconds unconverted.
    std::uint8_t shown[kTextLength + 5];
    for (unsigned i = 0; i < kTextLength; ++i) shown[i] = bus_.read(kText + i);
    const unsigned from[] = {kDisc, kTrack, kCount, kMinutes, kSeconds};
    for (unsigned i = 0; i < 5; ++i) shown[kTextLength + i] = bus_.read(from[i]);
    logged({0xAE, value}, shown, sizeof shown);
}

void CarRadio::refresh() {
    std::uint8_t text[kTextLength];
    for (unsigned i = 0; i < kTextLength; ++i) text[i] = bus_.read(kText + i);
    display_.text = latin1_display_text(text, kTextLength);
    display_.disc = bus_.read(kDisc);
    display_.count = bus_.read(kCount);
    display_.track = bus_.read(kTrack);
    display_.minutes = bus_.read(kMinutes);
    const std::uint8_t s = bus_.read(kSeconds);
    // Seconds come with one decimal digit in each half of the byte, so 0x42 is 42; the other
    // numbers are taken as plain binary.
    display_.seconds = (s >> 4) * 10 + (s & 0x0F);
    // Eight characters make at most 16 bytes of UTF-8 here, so the line fits with room to spare.
    char line[128];
    std::snprintf(line, sizeof line, "display \"%s\" disc %d track %d of %d time %d:%02d", display_.text.c_str(),
                  display_.disc, display_.track, display_.count, display_.minutes, display_.seconds);
    log_.add("radio", line);
    if (on_display_) on_display_(display_);
}

}  // namespace board

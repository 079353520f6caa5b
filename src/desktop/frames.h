// Payload replies framed for the page. A side's payload is tens of megabytes on a large document,
// and after a copy, an undo or a redo nearly all of it is what the page already holds: framed,
// each screen of the tree and of the preview stands on a line of its own, so the page parses the
// screens while the rest is still arriving, and a screen the page holds exactly as it was sent
// travels only as its number.
//
// The framed text is a first line "qv-frames TOKEN SIDE", then the payload's text cut into glue
// and elements, one per line: glue, element, glue, ..., glue. Every element of the payload's
// "tree" and "preview"."screens" arrays, in that order, is an element line; the glue lines joined
// with a 0 in each element's place are the reply's JSON with every element a 0. An element line
// is the element's JSON text, or "=K": element K of the payload the page holds for the side
// under the token it named, whose text is exactly this element's. Elements are named at most
// once, so the page never holds one object twice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packing.h"

namespace desktop {

// The framing's first line starts so; no JSON text can.
inline constexpr std::string_view frames_mark = "qv-frames ";

// The tokens of the payloads the page holds for each side, as the framed replies named them; 0
// for none.
struct HeldPayloads {
    std::uint64_t left = 0;
    std::uint64_t right = 0;
};

// Reads the page's "LEFT,RIGHT" tokens; anything else holds nothing.
HeldPayloads read_held(std::string_view text);

// Where a payload reply's parts are in its text: the side and each framed element as [begin, end).
struct PayloadParts {
    std::string side;
    std::vector<std::pair<std::size_t, std::size_t>> elements;  // the tree's, then the screens'
};

// The parts of a payload reply: a side's payload, or a copy's answer with the payload as
// "target". None for any other text, and for one that holds a line break (none does: every
// control character in a string is escaped).
std::optional<PayloadParts> payload_parts(std::string_view reply);

// Frames the payload replies of one page; the worker thread only. Between replies it keeps each
// side's last framed elements compressed, a tenth of their size, to name the unchanged ones by.
class ReplyFramer {
public:
    // The reply as the page gets it: framed when it is a payload reply, else as it was; packed
    // (see packing.h) when the page takes that, in which case the framed text never stands whole.
    std::string frame(std::string reply, HeldPayloads held, Accepts accepts = {});

    // What is kept of a side, for tests: its token and element count.
    std::pair<std::uint64_t, std::size_t> kept(std::string_view side) const;

private:
    struct Basis {
        std::uint64_t token = 0;
        std::string packed;                 // the element texts end to end, compressed
        std::vector<std::size_t> ends;      // where each element ends in the unpacked texts
        std::vector<std::uint64_t> hashes;  // of each element's text, to find candidates by
    };
    // For each element, the held element with exactly its text, if any.
    static std::vector<std::optional<std::size_t>> held_elements(
        std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& elements, const Basis& basis);
    static Basis make_basis(std::uint64_t token, std::string_view text,
                            const std::vector<std::pair<std::size_t, std::size_t>>& elements);
    std::array<Basis, 2> sides_;
    std::uint64_t next_token_ = 1;
};

}  // namespace desktop

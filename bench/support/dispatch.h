// Command calls for the benchmarks, which stop at the first failure.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/store.h"

namespace bench_support {

// The reply of a command that must succeed; aborts with the rejection otherwise.
inline std::string reply_or_die(AppState& state, std::string_view name, const nlohmann::json& args) {
    auto out = commands::dispatch(state, name, args);
    if (auto* r = std::get_if<commands::Reply>(&out)) return std::move(r->json);
    const auto* rej = std::get_if<commands::Rejection>(&out);
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(name.size()), name.data(),
                 rej ? rej->text.c_str() : "not handled");
    std::abort();
}

}  // namespace bench_support

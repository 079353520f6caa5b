/*
 * Wraps commands::dispatch for tests. call turns each of its results into an Outcome, ok and err
 * add an expectation of success or refusal, and peek reads one side's document out of the store
 * under its lock.
 */
#include "support/dispatch.h"

#include <variant>

#include <gtest/gtest.h>

#include "app/commands.h"

using nlohmann::json;

namespace qvtest {

Outcome call(AppState& state, std::string_view name, const json& args) {
    auto out = commands::dispatch(state, name, args);
    // The reply text is parsed back into JSON so that tests can index it; a rejection keeps only
    // its text.
    if (auto* r = std::get_if<commands::Reply>(&out)) return {true, json::parse(r->json), {}};
    if (auto* r = std::get_if<commands::Rejection>(&out)) return {false, {}, r->text};
    ADD_FAILURE() << name << " was not handled";
    return {false, {}, "not handled"};
}

json ok(AppState& state, std::string_view name, const json& args) {
    Outcome o = call(state, name, args);
    EXPECT_TRUE(o.ok) << name << " " << args.dump() << " -> " << o.error;
    return o.reply;
}

std::string err(AppState& state, std::string_view name, const json& args) {
    Outcome o = call(state, name, args);
    EXPECT_FALSE(o.ok) << name << " " << args.dump() << " unexpectedly succeeded";
    return o.error;
}

std::optional<store::ManagedDoc> peek(AppState& state, DocSide side) {
    auto guard = state.store_lock.lock();
    // A lock that cannot be taken counts as a failure and gives no document.
    EXPECT_TRUE(guard);
    if (!guard) return std::nullopt;
    auto doc = guard->store().get(side);
    if (!doc) return std::nullopt;
    return **doc;
}

}  // namespace qvtest

/*
 * Checks how StressError holds a message plus an ordered list of cause texts, and how chain_text
 * joins them with ': '. from_app_error turns an engine AppError into its display text, followed by
 * any text that error carries. Wrapping another StressError puts that error's message and causes
 * beneath the new message, and a plain string can serve as the only cause.
 */
#include "stress/error.h"

#include <gtest/gtest.h>

using stress::StressError;

// I/O and XML errors carry an inner text and add it as a cause; validation and missing-screen
// errors contribute only their display text.
TEST(StressError, EngineErrorsContributeDisplayTextThenCarriedText) {
    struct Case {
        AppError error;
        std::vector<std::string> chain;
    };
    const std::vector<Case> cases = {
        {AppError::io("No such file or directory (os error 2)"),
         {"I/O error: No such file or directory (os error 2)", "No such file or directory (os error 2)"}},
        {AppError::xml_parse(XmlReadError{"Cannot parse"}), {"XML parse error: Cannot parse", "Cannot parse"}},
        {AppError::xml_write(XmlWriteError{"emitter error: x"}),
         {"XML write error: emitter error: x", "emitter error: x"}},
        {AppError::validation("Nothing to redo"), {"Validation failed: Nothing to redo"}},
        {AppError::missing_target_screen(), {"Target screen not found"}},
    };
    for (const Case& c : cases) {
        const StressError e = StressError::from_app_error(c.error);
        std::vector<std::string> chain = {e.message()};
        chain.insert(chain.end(), e.causes().begin(), e.causes().end());
        EXPECT_EQ(chain, c.chain);
    }
}

TEST(StressError, ContextsStackOverTheirCauses) {
    const StressError plain("--docs must be > 0");
    EXPECT_EQ(plain.chain_text(), "--docs must be > 0");
    EXPECT_TRUE(plain.causes().empty());

    const StressError parse("Unable to parse template /t.xml", AppError::xml_parse(XmlReadError{"Cannot parse"}));
    EXPECT_EQ(parse.chain_text(), "Unable to parse template /t.xml: XML parse error: Cannot parse: Cannot parse");

    // Nesting flattens: the outer causes are the inner message followed by the inner causes, in
    // order.
    const StressError outer("while replaying", parse);
    EXPECT_EQ(outer.message(), "while replaying");
    EXPECT_EQ(outer.causes(), (std::vector<std::string>{"Unable to parse template /t.xml",
                                                        "XML parse error: Cannot parse", "Cannot parse"}));

    const StressError number("Invalid --seed value 'x'.", std::string("invalid digit found in string"));
    EXPECT_EQ(number.chain_text(), "Invalid --seed value 'x'.: invalid digit found in string");
}

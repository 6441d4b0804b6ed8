// The notification body is escaped for the server, which reads it as markup.
#include <gtest/gtest.h>

#include "platform/notify/notifier.h"

namespace {

using tolvan::platform::notify::escape_markup;

TEST(NotifierMarkup, EscapesWhatTheServerWouldInterpret) {
    const std::pair<const char*, const char*> cases[] = {
        {"Weekly sync is starting. Record it?", "Weekly sync is starting. Record it?"},
        {"<b>Q3</b> & co", "&lt;b&gt;Q3&lt;/b&gt; &amp; co"},
        {"Tom's \"review\"", "Tom&apos;s &quot;review&quot;"},
        {"&amp; stays visible", "&amp;amp; stays visible"},
        {"Caf\xC3\xA9 \xE2\x80\x94 ok", "Caf\xC3\xA9 \xE2\x80\x94 ok"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape_markup(in), out) << in;
}

}  // namespace

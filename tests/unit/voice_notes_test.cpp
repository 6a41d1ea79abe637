// The pieces of voice notes that need no speech engine: the note body and its Markdown
// (checked with a real CommonMark renderer), the recognised text made a sentence, reading
// uploaded recordings, naming note files and the two notes backends.

#include "fake_tool.h"
#include "running_program.h"
#include "spoken_wav.h"

#include "core/files.h"
#include "core/tool_runner.h"
#include "features/voice_notes/note_body.h"
#include "features/voice_notes/note_markdown.h"
#include "features/voice_notes/speech_audio.h"
#include "features/voice_notes/spoken_sentence.h"
#include "platform/linux/markdown_notes.h"
#include "platform/macos/apple_script_notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace pallimor {
namespace {

using test::pcm16;
using test::TempFolder;
using test::wavFile;

// A newline separates blocks, so n newlines give n + 1 of them: "Call back\n" has a second, empty
// block, which needs a <br> to show as a line. An ampersand is escaped even where it starts a
// reference, or "&lt;" in a note would turn into "<". Quotes, backslashes and a carriage return
// pass through unchanged.
TEST(NoteBody, LinesBecomeEscapedBlocks) {
    const std::pair<std::string, std::string> cases[] = {
        {"Milk", "<div>Milk</div>"},
        {"Milk & eggs\n\na<b", "<div>Milk &amp; eggs</div><div><br></div><div>a&lt;b</div>"},
        {"Fish & Chips <cheap>", "<div>Fish &amp; Chips &lt;cheap&gt;</div>"},
        {"Call back\n", "<div>Call back</div><div><br></div>"},
        {"1 &lt; 2", "<div>1 &amp;lt; 2</div>"},
        {"say \"hi\" \\ there", "<div>say \"hi\" \\ there</div>"},
        {"a\r\nb", "<div>a\r</div><div>b</div>"},
    };
    for (const auto& [text, body] : cases) EXPECT_EQ(noteBody(text), body) << text;
}

// What a CommonMark renderer (Debian's cmark) shows for `markdown`: the text of each
// paragraph, a line per hard break, with a blank line between paragraphs. Nothing when it
// made any other markup or joined two lines (a soft break); `html` is what it rendered.
std::optional<std::string> renderedText(const std::string& markdown, std::string& html) {
    TempFolder folder;
    const auto file = folder.path() / "note.md";
    // Binary mode keeps line endings as given. The temporary stream is closed at the end of the
    // statement, before cmark opens the file.
    std::ofstream(file, std::ios::binary) << markdown;
    ToolResult run = runTool({.program = "cmark", .arguments = {file.string()}, .timeout = std::chrono::seconds(30)});
    // The comma first stores the reason in `html`, which the caller prints on failure, and then
    // returns nothing.
    if (!run.succeeded()) return html = "cmark did not run: " + run.startError, std::nullopt;
    html = run.text;
    // These must match cmark's output to the character, newlines included: the newline after <br
    // /> belongs to the hard break, so any newline left over is a soft one.
    const std::string_view open = "<p>", close = "</p>\n", lineBreak = "<br />\n";
    // Turns a piece of rendered HTML back into text. The paragraph tags and hard breaks are
    // already cut away, so a remaining "<" starts other markup and makes the result empty; a
    // literal one arrives as "&lt;".
    auto unescaped = [](std::string_view part) -> std::optional<std::string> {
        std::string out;
        for (size_t i = 0; i < part.size(); ++i) {
            if (part[i] == '<' || part[i] == '\n') return std::nullopt;
            if (part[i] != '&') {
                out += part[i];
                continue;
            }
            // The four characters cmark escapes in text. Any other reference is refused rather
            // than passed on as text.
            const std::pair<std::string_view, char> named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
            bool known = false;
            // On a match, i moves to the reference's last character and the outer loop steps past
            // it: "&amp;" at 0 sets i to 4, then 5. The names still to be tried cannot match
            // there, as they begin with "&" and i stands on ";".
            for (const auto& [name, c] : named)
                if (part.substr(i).starts_with(name)) out += c, i += name.size() - 1, known = true;
            if (!known) return std::nullopt;
        }
        return out;
    };
    std::string text;
    // `rest` is a view into the caller's `html`, which must not change during the loop. Each pass
    // takes one paragraph off the front; a list, heading or code block does not start with <p> and
    // ends the reading with no result.
    for (std::string_view rest = html; !rest.empty();) {
        if (!rest.starts_with(open)) return std::nullopt;
        rest.remove_prefix(open.size());
        const size_t end = rest.find(close);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view paragraph = rest.substr(0, end);
        rest.remove_prefix(end + close.size());
        // Puts the blank line between paragraphs, not before the first.
        if (!text.empty()) text += "\n\n";
        // Takes the lines that end in a hard break: "a<br />\nb" adds "a\n" here and leaves "b"
        // for the code after the loop.
        for (size_t at; (at = paragraph.find(lineBreak)) != std::string_view::npos;) {
            auto line = unescaped(paragraph.substr(0, at));
            if (!line) return std::nullopt;
            text += *line + "\n";
            paragraph.remove_prefix(at + lineBreak.size());
        }
        auto line = unescaped(paragraph);
        if (!line) return std::nullopt;
        text += *line;
    }
    return text;
}

// A round trip: the text becomes Markdown, cmark renders it, and what a reader would see must
// equal the text. An empty result from renderedText equals no string, so stray markup fails the
// case as well.
TEST(NoteMarkdown, ARendererShowsEveryCharacterAndLineAsWritten) {
    struct Case {
        const char* name;
        std::string text;
        // Needed where paragraphs cannot show the text exactly: a run of blank lines becomes a
        // single paragraph break, a final newline disappears, and "\r\n" or "\r" counts as one
        // line break.
        std::optional<std::string> shown;  // when not the text itself
    };
    // Each text holds something CommonMark or a common extension would act on. Among the less
    // visible ones, spaces at a line's ends would be dropped and an indent of four could make a
    // code block, so they need protection too.
    const Case cases[] = {
        {"tags and HTML", "Fish & Chips <cheap> <b>bold</b> <!-- hidden --> <http://example.com> <a@b.c>", {}},
        {"character references", "1 &lt; 2 &amp; &#38; &#x26; &copy; &nbsp &; AT&T", {}},
        {"emphasis", "*stars* **bold** _under_ __two__ snake_case_name a*b*c", {}},
        {"heading", "# Heading *bold*\n## two #\n#hashtag", {}},
        {"ordered lists", "1. one\n2) two\n2024. a year\n3.5 kg\n7.", {}},
        {"block quotes", "> quoted\n>> twice\nnot > quoted", {}},
        {"code spans and fences", "`code` ``two`` end\n```js\nx = 1\n```\n~~~\nfenced\n~~~", {}},
        {"links", "[x](y) ![img](p.png) [ref] [[wiki]]\n[ref]: /url \"title\"", {}},
        {"bullets and rules", "- dash\n+ plus\n* star\n-5 degrees\n---\n***\n___\n- - -\n+++", {}},
        {"setext underlines", "Title\n===\nOther\n--\n=", {}},
        {"strikethrough and tables", "~~struck~~ ~one~\n| a | b |\n|---|:-:|\nc | d", {}},
        {"backslashes", "back\\slash \\* \\\\ at the end\\", {}},
        {"spaces at the ends", "two trailing  \n    four leading\n\ttab first\ntab last\t\n  \nafter a blank-looking line", {}},
        {"inner spaces and tabs", "a  b\t\tc", {}},
        {"blank lines", "one\n\ntwo\n\n\n\nthree\n", "one\n\ntwo\n\nthree"},
        {"carriage returns", "a\r\nb\rc\r\n\r\nd", "a\nb\nc\n\nd"},
        {"HTML block", "<div>\n*not emphasis*\n</div>", {}},
        {"other scripts", "Café – “quoted” … 東京 ½", {}},
        {"a plain sentence", "Remember to buy milk, bread and eggs.", {}},
    };
    for (const auto& c : cases) {
        const std::string markdown = noteMarkdown(c.text);
        std::string html;
        EXPECT_EQ(renderedText(markdown, html), c.shown.value_or(c.text)) << c.name << "\nMarkdown:\n" << markdown << "\nHTML:\n" << html;
    }
    // What reads as plain text stays as it was, for editors that show the file as it is.
    EXPECT_EQ(noteMarkdown("Remember to buy milk, bread and eggs."), "Remember to buy milk, bread and eggs.");
    // A backslash before the newline is CommonMark's hard break. The "&" before a space and the
    // "3." before a digit start no markup, so they must stay without escapes.
    EXPECT_EQ(noteMarkdown("Fish & Chips\n3.5 kg"), "Fish & Chips\\\n3.5 kg");
}

// Space at both ends goes first, so "  spaced out \n" is judged as "spaced out". A full stop is
// added unless the text already ends in ".", "!" or "?". Input with nothing but space gives an
// empty string, not a lone full stop.
TEST(SpokenSentence, RecognisedWordsGetACapitalAndAFullStop) {
    const std::pair<std::string, std::string> cases[] = {
        {"buy milk and bread", "Buy milk and bread."},
        {"Quorvel is open", "Quorvel is open."},
        {"is it late?", "Is it late?"},
        {"stop!", "Stop!"},
        {"done.", "Done."},
        {"three apples", "Three apples."},
        {"42 apples", "42 apples."},
        {"  spaced out \n", "Spaced out."},
        {"éclair", "éclair."},  // only ASCII letters are raised
        {"a", "A."},
        {"", ""},
        {" \t", ""},
    };
    for (const auto& [words, sentence] : cases) EXPECT_EQ(asSentence(words), sentence) << words;
}

// A 440 Hz tone at `rate`, for checking what comes out at 16 kHz.
std::vector<float> tone(int rate, double seconds) {
    // The count is cut to a whole number: half a second at 44100 Hz gives 22050 samples.
    std::vector<float> out(size_t(rate * seconds));
    // Half of full scale, which the peak check in the layout test counts on.
    for (size_t i = 0; i < out.size(); ++i) out[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / rate));
    return out;
}

// Zero crossings per second of 16 kHz samples: twice the frequency of a pure tone.
double crossingsPerSecond(const std::vector<int16_t>& samples) {
    int crossings = 0;
    // Zero counts as positive, so a sample of exactly 0 between a negative and a positive one
    // makes one crossing, not two.
    for (size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / (double(samples.size()) / kSpeechRate);
}

// Writes the same half second of tone in each layout and checks what comes back by length, pitch
// and loudness. These catch a wrong rate, misread sample bytes and wrong scaling without comparing
// samples one by one.
TEST(SpeechAudio, EveryPcmLayoutBecomesTheSameSixteenKilohertzTone) {
    struct Case {
        const char* name;
        // In a WAV header, format 1 means integer samples and 3 floating point; the branches below
        // encode by that and by the bits.
        uint16_t format, channels, bits;
        int rate;
    };
    const Case cases[] = {
        {"16-bit mono 16 kHz", 1, 1, 16, 16000}, {"16-bit stereo 48 kHz", 1, 2, 16, 48000},
        {"float stereo 44.1 kHz", 3, 2, 32, 44100}, {"8-bit mono 8 kHz", 1, 1, 8, 8000},
        {"24-bit mono 22.05 kHz", 1, 1, 24, 22050}, {"double mono 32 kHz", 3, 1, 64, 32000},
    };
    for (const auto& c : cases) {
        std::string data;
        for (float v : tone(c.rate, 0.5)) {
            // The channels of a frame get the same value, so averaging them to mono keeps the
            // tone's level, while adding them up would double it.
            for (int ch = 0; ch < c.channels; ++ch) {
                char bytes[8];
                if (c.format == 3 && c.bits == 32) std::memcpy(bytes, &v, 4);
                else if (c.format == 3) { double d = v; std::memcpy(bytes, &d, 8); }
                else if (c.bits == 8) bytes[0] = char(uint8_t(std::lround(v * 127) + 128));
                else {
                    // Scales to the largest value of the width, 32767 for 16 bits and 8388607 for
                    // 24.
                    int32_t i = int32_t(std::lround(v * ((1 << (c.bits - 1)) - 1)));
                    // WAV stores the low byte first: 16384, or 0x4000, is written as 00 40. Three
                    // passes make a packed 24-bit sample.
                    for (int b = 0; b < c.bits / 8; ++b) bytes[b] = char((i >> (8 * b)) & 0xFF);
                }
                data.append(bytes, c.bits / 8);
            }
        }
        auto samples = speechSamples(wavFile(c.format, c.channels, uint32_t(c.rate), c.bits, data));
        ASSERT_TRUE(samples) << c.name << ": " << samples.error().message;
        // Half a second at 16 kHz is 8000 samples whatever the source rate; the margin of 2 leaves
        // room for rounding at the ends.
        EXPECT_NEAR(double(samples->size()), 8000, 2) << c.name;
        // 440 Hz crosses zero 880 times a second. Reading a stereo file as mono, or ignoring its
        // rate, would move this far beyond the margin.
        EXPECT_NEAR(crossingsPerSecond(*samples), 880, 12) << c.name;
        int16_t peak = 0;
        for (int16_t s : *samples) peak = std::max<int16_t>(peak, int16_t(std::abs(s)));
        // The peak should be near 16383, give or take about 983. Channels added instead of
        // averaged would come out near 32767.
        EXPECT_NEAR(peak, 0.5 * 32767, 0.03 * 32767) << c.name;
    }
}

// Sizes in the header that do not fit the bytes are tolerated, while a header that cannot describe
// usable samples is refused. The good file has a 44-byte header and 3200 bytes of samples, which
// the shortened cases cut into.
TEST(SpeechAudio, BadOrLyingFilesAreRefusedOrHeldToTheirBytes) {
    const std::string good = wavFile(1, 1, 16000, 16, pcm16(std::vector<int16_t>(1600, 1000)));
    // A data size far past the end: the samples that are there.
    auto lying = speechSamples(wavFile(1, 1, 16000, 16, pcm16(std::vector<int16_t>(1600, 1000)), 0xFFFFFFF0u));
    ASSERT_TRUE(lying);
    EXPECT_EQ(lying->size(), 1600u);
    // A data size of 0, a streaming writer's placeholder: to the end of the file.
    auto streamed = speechSamples(wavFile(1, 1, 16000, 16, pcm16(std::vector<int16_t>(1600, 1000)), 0));
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->size(), 1600u);
    // An odd byte count in 16-bit data: the whole samples only.
    auto odd = speechSamples(wavFile(1, 1, 16000, 16, pcm16(std::vector<int16_t>(100, 5)) + "x"));
    ASSERT_TRUE(odd);
    // The data is 201 bytes long, so the last byte is half a sample and is dropped.
    EXPECT_EQ(odd->size(), 100u);

    // The last four carry 100 bytes of data, so it is the header field named, not a lack of
    // samples, that has to get them refused.
    const std::pair<const char*, std::string> refused[] = {
        {"not a WAV", "hello, this is text"},
        {"empty", ""},
        {"header cut short", good.substr(0, 30)},
        {"no samples", good.substr(0, 44)},
        {"ADPCM", wavFile(2, 1, 16000, 4, std::string(100, '\0'))},
        {"no channels", wavFile(1, 0, 16000, 16, std::string(100, '\0'))},
        {"absurd rate", wavFile(1, 1, 7, 16, std::string(100, '\0'))},
        {"12-bit", wavFile(1, 1, 16000, 12, std::string(100, '\0'))},
    };
    for (const auto& [name, bytes] : refused) EXPECT_FALSE(speechSamples(bytes)) << name;
    // Every prefix of a good file either reads or is refused; none crashes.
    for (size_t n = 0; n <= good.size(); n += 7) (void)speechSamples(good.substr(0, n));
}

// The length comes from the header and the bytes there, with the same size rules.
TEST(SpeechAudio, DurationIsReadWithoutDecoding) {
    struct Case {
        const char* name;
        std::string bytes;
        double seconds;
    };
    // Seconds are the data bytes divided by rate, channels and bytes per sample: 48000 * 8 /
    // (48000 * 2 * 4) = 1, and 4,000,000 / 1000 = 4000. The placeholder case has to count the
    // 32000 bytes present, not the 0 in its header.
    const Case cases[] = {
        {"a tenth of a second", wavFile(1, 1, 16000, 16, pcm16(std::vector<int16_t>(1600, 1))), 0.1},
        {"stereo 48 kHz float", wavFile(3, 2, 48000, 32, std::string(48000 * 8, '\0')), 1.0},
        {"8-bit at 1 kHz: hours in a few megabytes", wavFile(1, 1, 1000, 8, std::string(4'000'000, '\x80')), 4000.0},
        {"size placeholder 0", wavFile(1, 1, 16000, 16, std::string(32000, '\0'), 0), 1.0},
    };
    for (const auto& c : cases) {
        auto length = wavDuration(c.bytes);
        ASSERT_TRUE(length) << c.name;
        EXPECT_DOUBLE_EQ(length->count(), c.seconds) << c.name;
    }
    // Bytes that are no WAV give no duration at all, which a caller can tell from a length of
    // zero.
    EXPECT_FALSE(wavDuration("hello"));
}

// Sorted because a directory iterator promises no order, and the test below picks files by index.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The clock handed in stands still, so the four notes share one timestamp and their names differ
// by their words or by an added number.
TEST(MarkdownNotes, EachNoteIsANewFileNamedFromItsTimeAndFirstWords) {
    TempFolder home;
    // Neither "deep" nor "Notes" exists yet, so the first note has to create both.
    const auto folder = home.path() / "deep" / "Notes";
    // tm counts months from 0 and years from 1900, so 11 and 126 mean December 2026. mktime takes
    // the fields as local time, the time the file names are expected to show.
    std::tm when{.tm_sec = 7, .tm_min = 41, .tm_hour = 9, .tm_mday = 16, .tm_mon = 11, .tm_year = 126};
    const auto fixed = std::chrono::system_clock::from_time_t(std::mktime(&when));
    MarkdownNotes notes(folder, nullptr, [&] { return fixed; });

    // add returns an error message or nothing, so false means the note was saved.
    EXPECT_FALSE(notes.add("Buy milk & eggs, then call Mum/Dad about the trip tomorrow"));
    EXPECT_FALSE(notes.add("Buy milk & eggs, then call Mum/Dad about the trip tomorrow"));  // same second
    // The slashes, leading dots and quotes do not reach the file name, so the note lands in the
    // folder itself as "etc passwd quoted text".
    EXPECT_FALSE(notes.add("../../etc/passwd\n\"quoted\" text"));
    EXPECT_FALSE(notes.add("…"));

    auto files = filesIn(folder);
    ASSERT_EQ(files.size(), 4u);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.filename().string());
    // The sorted order puts the second note first: after "call", the space of " 2.md" comes before
    // the dot of ".md". Index 1 is therefore the first note, which the content check below relies
    // on.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "2026-12-16 09-41-07 Buy milk & eggs then call 2.md",
                         "2026-12-16 09-41-07 Buy milk & eggs then call.md",
                         "2026-12-16 09-41-07 etc passwd quoted text.md",
                         "2026-12-16 09-41-07 ….md",
                     }));
    // The file holds the text as Markdown: each line its own, nothing read as markup.
    EXPECT_EQ(readFile(folder / names[2]), "../../etc/passwd\\\n\"quoted\" text");
    EXPECT_EQ(readFile(folder / names[1]), "Buy milk & eggs, then call Mum/Dad about the trip tomorrow");
}

// The parent is a regular file, so making a folder under it fails whatever rights the test runs
// with. The text after the prefix is left unchecked.
TEST(MarkdownNotes, AFolderThatCannotBeMadeIsAReadableError) {
    TempFolder home;
    std::ofstream(home.path() / "file") << "x";
    MarkdownNotes notes(home.path() / "file" / "Notes", nullptr);
    auto error = notes.add("Milk");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("Could not save the note: ")) << *error;
}

TEST(AppleScriptNotes, TheBodyTravelsAsTheLastArgumentAndFailuresMapToMessages) {
    TempFolder folder;
    const auto seen = folder.path() / "arguments";
    struct Case {
        const char* script;
        // Empty when the note was added, otherwise the message shown for the failure.
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"exit 0", std::nullopt},
        {"echo 'execution error: Not authorised to send Apple events to Notes. (-1743)' >&2; exit 1",
         "Allow the deck to control Notes (System Settings → Privacy & Security → Automation)"},
        {"echo 'Notes got an error' >&2; exit 1", "Notes error"},
        {"printf '\\377\\376 -1743' >&2; exit 1", "Notes error"},  // not UTF-8: read as nothing
    };
    for (const auto& c : cases) {
        // Written anew for each case under the same name. The ">" empties the record on each run,
        // so after the loop it holds the last call alone.
        auto tool = test::writeTool(folder.path(), "osascript",
                                    "for a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > " +
                                        test::shellQuoted(seen.string()) + "\n" + c.script);
        AppleScriptNotes notes(tool.string());
        EXPECT_EQ(notes.add("Say \"hi\"\n<b>"), c.message) << c.script;
    }
    // The script is fixed and reads the body as item 1 of argv. The note's quotes therefore never
    // become part of AppleScript source and arrive as written; only the HTML escaping of noteBody
    // changes the text.
    EXPECT_EQ(readFile(seen), "-e\n--\non run argv\n--\n-e\n--\n"
                              "tell application \"Notes\" to make new note with properties {body:item 1 of argv}\n--\n"
                              "-e\n--\nend run\n--\n<div>Say \"hi\"</div><div>&lt;b&gt;</div>\n--\n");
    // A program that cannot be started has to come back as an error too, or the note would be lost
    // without a word.
    EXPECT_TRUE(AppleScriptNotes((folder.path() / "missing").string()).add("x").has_value());
}

}  // namespace
}  // namespace pallimor

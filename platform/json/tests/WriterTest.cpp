/*
 * Pins the exact text that json::write and makeJSONString produce: layout, key order, number
 * forms, non-finite values and string escapes. Table-driven tests compare literal output and parse
 * it back with the library's own parser. Two further tests save a document in a TempDir and use
 * run() to have node, python3 or jq read it, so those programs must be on the PATH.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <platform/json/Error.h>
#include <platform/json/Parser.h>
#include <platform/json/Value.h>
#include <platform/json/Writer.h>

namespace json = platform::json;
using json::Array;
using json::Object;
using json::Value;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A temporary folder of its own, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "json-writer-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's writable buffer, and path_ may
    // be set only afterwards. If it throws, the destructor does not run and there is no folder to
    // remove.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& text) {
  // The stream is a temporary, closed at the end of this statement, so the text is on file before
  // a command opens it. Binary mode keeps the bytes as given.
  std::ofstream(path, std::ios::binary) << text;
}

// Runs a shell command and returns its standard output; fails the test on a non-zero exit.
std::string run(const std::string& command) {
  // The command goes through the shell, so callers put scripts in single quotes and the scripts
  // themselves must contain none.
  FILE* pipe = popen(command.c_str(), "r");
  // The callers expect non-empty output, so an empty result fails their comparison.
  if (pipe == nullptr) return {};
  // Output is gathered until end of file before pclose; closing earlier could cut off a command
  // that is still writing.
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // This is a wait status, zero only for a normal exit with code 0. The check is not fatal, so the
  // output is still returned.
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// Keys are out of order at both levels, so sorting has a visible effect in the nested object too.
// The empty object and array test that pretty printing keeps them on one line.
const Value kDocument = Object{
    {"b", Array{1, 2}},    {"a", 1},
    {"url", "http://x/y"}, {"empty", Object{}},
    {"none", Array{}},     {"nested", Object{{"z", nullptr}, {"y", Array{Object{{"k", false}}}}}},
};

TEST(WriterTest, OutputForms) {
  struct Case {
    const char* name;
    json::WriteOptions options;
    const char* expected;
  };
  const Case cases[] = {
      {"compact",
       {},
       R"({"b":[1,2],"a":1,"url":"http:\/\/x\/y","empty":{},"none":[],"nested":{"z":null,"y":[{"k":false}]}})"},
      {"compact sorted without \\/",
       {.sortedKeys = true, .escapeSlashes = false},
       R"({"a":1,"b":[1,2],"empty":{},"nested":{"y":[{"k":false}],"z":null},"none":[],"url":"http://x/y"})"},
      {"pretty",
       {.prettyPrinted = true},
       "{\n"
       "  \"b\" : [\n"
       "    1,\n"
       "    2\n"
       "  ],\n"
       "  \"a\" : 1,\n"
       "  \"url\" : \"http:\\/\\/x\\/y\",\n"
       "  \"empty\" : {},\n"
       "  \"none\" : [],\n"
       "  \"nested\" : {\n"
       "    \"z\" : null,\n"
       "    \"y\" : [\n"
       "      {\n"
       "        \"k\" : false\n"
       "      }\n"
       "    ]\n"
       "  }\n"
       "}"},
  };
  for (const Case& c : cases) {
    const std::string text = json::write(kDocument, c.options);
    EXPECT_EQ(text, c.expected) << c.name;
    // The sorted text must equal kDocument as well, so this comparison holds whatever the order of
    // the members.
    EXPECT_EQ(json::parse(text), kDocument) << c.name;
  }
  EXPECT_EQ(json::write(Value(Object{}), {.prettyPrinted = true}), "{}");
  EXPECT_EQ(json::write(Value(Array{}), {.prettyPrinted = true}), "[]");
  EXPECT_EQ(json::write(Value("a/b")), "\"a\\/b\"");
}

TEST(WriterTest, SortsKeysByUTF8Bytes) {
  // Bytes compare as unsigned: "B" (0x42) comes before "a" (0x61), and the key starting with 0xC3
  // comes last, where signed chars would put it ahead of "B". The empty key is first, and "a"
  // precedes its extension "ab".
  const Value v = Object{{"b", 1}, {"\xC3\xA9", 2}, {"B", 3}, {"a", 4}, {"", 5}, {"ab", 6}};
  EXPECT_EQ(json::write(v, {.sortedKeys = true}),
            "{\"\":5,\"B\":3,\"a\":4,\"ab\":6,\"b\":1,\"\xC3\xA9\":2}");
}

TEST(WriterTest, NumbersIntegersAndShortestDoubles) {
  struct Case {
    Value value;
    const char* expected;
  };
  // INT64_MIN and UINT64_MAX must keep every digit, which a double could not. Doubles take the
  // shortest digits that read back the same: 3.0 loses its point, 9007199254740992 stays in fixed
  // form, and 1e21 and 1e-7 use an exponent, with a plus sign when it is positive.
  const Case cases[] = {
      {Value(0), "0"},
      {Value(INT64_MIN), "-9223372036854775808"},
      {Value(UINT64_MAX), "18446744073709551615"},
      {Value(3.0), "3"},
      {Value(-0.0), "-0"},
      {Value(0.1), "0.1"},
      {Value(1.0 / 3), "0.3333333333333333"},
      {Value(123.456), "123.456"},
      {Value(9007199254740992.0), "9007199254740992"},
      {Value(1e21), "1e+21"},
      {Value(1e-7), "1e-7"},
      {Value(1.5e-7), "1.5e-7"},
      {Value(5e-324), "5e-324"},
      {Value(1.7976931348623157e308), "1.7976931348623157e+308"},
      {Value(-2.5e100), "-2.5e+100"},
      {Value(0.1f), "0.10000000149011612"},  // a Value keeps the float's double as is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write(c.value), c.expected);
    EXPECT_EQ(json::parse(c.expected), c.value) << c.expected;
  }
}

// Independent readers must read every written double back to the same bits. (-0.0 is left out:
// it is written "-0", which python reads as the integer 0.)
TEST(WriterTest, DoublesReadBackExactlyInNodeAndPython) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  std::vector<double> values = {0.1,
                                1e21,
                                1e-7,
                                5e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                3.0,
                                123456789012345680000.0};
  // Each pass adds one or two values, so the list ends at 3000 or 3001. The second is an integer
  // below 2^53, exact as a double, scaled down by up to 2^119.
  while (values.size() < 3000) {
    std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Random bits can spell infinity or NaN, which write() refuses by default.
    if (std::isfinite(d)) values.push_back(d);
    // Also ordinary magnitudes, where fixed and exponential forms meet.
    values.push_back(
        std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 120)));
  }
  Array array(values.begin(), values.end());
  TempDir dir;
  writeFile(dir.file("doubles.json"), json::write(Value(array)));
  std::ostringstream expected;
  for (double d : values) {
    // The expected line is the double's bit pattern as 16 hex digits, most significant first. Both
    // scripts print the same form: DataView is big-endian by default, and ">d" asks struct for it.
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    expected << hex << "\n";
  }
  const std::string file = dir.file("doubles.json").string();
  const std::string node =
      run("node -e 'const a = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"));"
          " const v = new DataView(new ArrayBuffer(8)); let out = \"\";"
          " for (const x of a) { v.setFloat64(0, x); out += v.getBigUint64(0).toString(16)"
          ".padStart(16, \"0\") + \"\\n\"; } process.stdout.write(out);' " +
          file);
  // Comparing inside EXPECT_TRUE keeps a failure to one message instead of printing thousands of
  // lines.
  EXPECT_TRUE(node == expected.str()) << "node read a double back differently";
  // Python reads a number without point or exponent, such as 3, as an int; float(x) turns it into
  // a double before packing.
  const std::string python =
      run("python3 -c 'import json, struct, sys\n"
          "for x in json.load(open(sys.argv[1])): print(struct.pack(\">d\", float(x)).hex())' " +
          file);
  EXPECT_TRUE(python == expected.str()) << "python read a double back differently";
}

TEST(WriterTest, NonFiniteRefusedOrWrittenAsStrings) {
  // The infinity sits second in a nested array, so the error has to name the full path, .a[1].
  const Value v = Object{{"a", Array{1, kInf}}};
  try {
    json::write(v);
    ADD_FAILURE() << "written";
  } catch (const json::Error& e) {
    EXPECT_EQ(e.kind(), json::Error::Kind::kInvalidValue);
    EXPECT_EQ(std::string(e.what()),
              "Invalid value of type 'Double' at .a[1]: Unable to encode Double.infinity directly "
              "in JSON.");
  }
  EXPECT_THROW(json::write(Value(std::nan(""))), json::Error);
  // With the default strings set, the three non-finite values become JSON strings while 1.5 stays
  // a number.
  const json::WriteOptions strings{.nonFiniteStrings = json::NonFiniteStrings{}};
  EXPECT_EQ(json::write(Value(Array{kInf, -kInf, std::nan(""), 1.5}), strings),
            R"(["+infinity","-infinity","NaN",1.5])");
}

TEST(WriterTest, EscapesStringsPerRFC8259) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The control-character case passes an explicit length because its text starts with a zero byte,
  // which would end a C string at once. Malformed input gives one U+FFFD per bad byte: the
  // two-byte truncated sequence becomes two, the three-byte surrogate three. DEL (0x7F) and
  // well-formed multi-byte text pass through unescaped.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s\\/\""},
      {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 (a stray continuation, a truncated sequence, an overlong
      // slash, a surrogate) become U+FFFD so the text stays JSON.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    const std::string written = json::makeJSONString(c.text);
    EXPECT_EQ(written, c.expected);
    EXPECT_NO_THROW(json::parse(written)) << written;
  }
  EXPECT_EQ(json::write(Value("a/b"), {.escapeSlashes = false}), "\"a/b\"");
  EXPECT_EQ(json::parse(json::makeJSONString("x\n\"/\x01")).asString(), "x\n\"/\x01");
}

// A pretty-printed document read by independent parsers: python's json and jq.
TEST(WriterTest, PrettyDocumentReadByPythonAndJq) {
  // The name mixes two-byte characters with a quote, a newline, a control character and a slash,
  // and big lies beyond the range where doubles hold every integer.
  const Value v = Object{
      {"name", "r\xC3\xA9sum\xC3\xA9 \"1\"\n\x01/x"},
      {"count", 3},
      {"ratio", 0.25},
      {"big", UINT64_MAX},
      {"list", Array{true, false, nullptr, Array{}, Object{}, -7}},
      {"deep", Object{{"k", Array{Object{{"z", "\t"}}}}}},
  };
  TempDir dir;
  const std::string file = dir.file("doc.json").string();
  writeFile(file, json::write(v, {.prettyPrinted = true}));
  // The options make Python print in the writer's compact sorted form: no spaces, keys sorted,
  // non-ASCII text left as is. Python does not escape slashes, so the expected text turns that
  // off, and print adds the final newline.
  const std::string python = run(
      "python3 -c 'import json, sys\n"
      "print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True, separators=(\",\", \":\"),"
      " ensure_ascii=False))' " +
      file);
  EXPECT_EQ(python, json::write(v, {.sortedKeys = true, .escapeSlashes = false}) + "\n");
  // The echo runs only if json.tool exits with zero, so "ok" means the file was accepted.
  EXPECT_EQ(run("python3 -m json.tool " + file + " > /dev/null && echo ok"), "ok\n");
  // With -e, jq also exits non-zero on a false result, so run() reports it too. jq may compare
  // numbers as doubles; the exact digits of big are checked by the Python comparison above.
  EXPECT_EQ(
      run("jq -e '.list[5] == -7 and .big == 18446744073709551615 and .deep.k[0].z == \"\\t\"'"
          " " +
          file),
      "true\n");
}

}  // namespace

/*
 * Table tests for FlattenJson, which turns a JSON body into form-encoded name=value pairs joined
 * by "&", for IsJsonContentType, and for the limits that bound the input read, the pairs made and
 * the output length.
 */
#include "server/units/json_flatten.hpp"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(JsonFlattenTest, Flattens) {
  struct Row {
    const char* name;
    std::string json;
    std::string query;
  };
  // The rows record how the flattener actually reads JSON. A nested object gives its name an empty
  // value, an array yields only its first item, and a second string in an array is taken as the
  // next name, so {"a":["p","q"],"b":1} gives a=p&q=b. Values are form-encoded with lowercase hex,
  // so "+" becomes %2b.
  const Row rows[] = {
      {"string, number, literal", R"({"a":"x y","b":12,"c":true})", "a=x+y&b=12&c=true"},
      {"nested object", R"({"o":{"k":"v"}})", "o=&k=v"},
      {"array gives its first item", R"({"a":[1,2]})", "a=1"},
      {"array of strings: the second item is read as a name", R"({"a":["p","q"],"b":1})", "a=p&q=b"},
      {"blanks and line breaks", "{\n  \"a\" : \"1\",\n  \"b\" : null\n}\n", "a=1&b=null"},
      {"negative and decimal numbers", R"({"n":-3,"d":1.25,"e":2E+3})", "n=-3&d=1.25&e=2E%2b3"},
      {"escaped quote and backslash", R"({"q":"say \"hi\"","p":"c:\\dir\\"})", "q=say+%22hi%22&p=c%3a%5cdir%5c"},
      {"other escapes kept as written", R"({"t":"a\nb"})", "t=a%5cnb"},
      {"names are form-encoded", R"({"first name":"x","a&b":"y"})", "first+name=x&a%26b=y"},
      {"bare word in key position ignored", R"({x:"1"})", "1="},
      {"empty object", "{}", ""},
      {"empty text", "", ""},
      {"one byte", "{", ""},
      {"last byte never examined", R"({"a":"1"}x)", "a=1"},
      {"unterminated string", R"({"a":"open)", "a=open"},
      {"key without value", R"({"a"})", "a="},
      {"non-ASCII value", "{\"a\":\"\xc3\xa9\"}", "a=%c3%a9"},
  };
  for (const auto& r : rows) EXPECT_EQ(FlattenJson(r.json), r.query) << r.name;
}

TEST(JsonFlattenTest, ContentTypes) {
  const std::pair<const char*, bool> rows[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/javascript", true},
      {"text/json", false},
      {"application/x-www-form-urlencoded", false},
      {"", false},
  };
  for (const auto& [type, json] : rows) EXPECT_EQ(IsJsonContentType(type), json) << type;
}

TEST(JsonFlattenTest, DeepNestingCostsNoStack) {
  // A million levels of braces or brackets: these pass only if the depth of nesting does not grow
  // the call stack.
  std::string deep = std::string(1'000'000, '{') + "\"k\":\"v\"" + std::string(1'000'000, '}');
  EXPECT_EQ(FlattenJson(deep), "k=v");
  std::string arrays = "{\"a\":" + std::string(1'000'000, '[') + "7" + std::string(1'000'000, ']') + "}";
  EXPECT_EQ(FlattenJson(arrays), "a=7");
}

TEST(JsonFlattenTest, LimitsBoundTheResult) {
  std::string many = "{";
  for (int i = 0; i < 100; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += "\"end\":0}";

  JsonFlattenLimits pairs;
  pairs.max_pairs = 3;
  // With max_pairs at 3, the flattening stops after the third pair.
  EXPECT_EQ(FlattenJson(many, pairs), "k0=0&k1=1&k2=2");

  JsonFlattenLimits output;
  output.max_output = 10;
  // The output limit may be passed: the result reaches at least 10 bytes but stays under 20.
  std::string out = FlattenJson(many, output);
  EXPECT_GE(out.size(), 10u);
  EXPECT_LT(out.size(), 20u);
  EXPECT_EQ(out.substr(0, 9), "k0=0&k1=1");

  JsonFlattenLimits input;
  input.max_input = 12;  // the body is cut just after the name "k1"
  // {"k0":0,"k1" is exactly 12 bytes, so "k1" is read but gets an empty value.
  EXPECT_EQ(FlattenJson(many, input), "k0=0&k1=");
}

}  // namespace
}  // namespace tessaly

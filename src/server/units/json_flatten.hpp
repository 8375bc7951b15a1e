#pragma once
// JSON request bodies flattened into a query-style list before they reach a COBOL
// program: {"a":"x y","b":12,"c":true} -> "a=x+y&b=12&c=true". The scan is a single
// pass over the text with one state (key or value expected): nested objects add their
// members to the same list ({"o":{"k":"v"}} -> "o=&k=v"), and an array gives its first
// item only ({"a":[1,2]} -> "a=1"). It keeps no stack, so nesting depth costs nothing,
// and it never fails on malformed text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

/** The body limit of the listener already bounds the input; by default the whole body
 *  is read, since a member cut off at the end would silently lose a field. */
struct JsonFlattenLimits {
  std::size_t max_input = SIZE_MAX;   ///< bytes of the body scanned; the rest is ignored
  std::size_t max_output = SIZE_MAX;  ///< the scan stops once the list is this long
  std::size_t max_pairs = 100000;     ///< names added at most
};

/** True when the content type contains "application/json" or "application/javascript"
 *  (case ignored). */
bool IsJsonContentType(std::string_view content_type);

/** The query-style list of a JSON body. Names and values are form-encoded (UrlEncoding::Form
 *  of multipart.hpp). Inside strings \" stands for " and \\ for \; other escapes are
 *  kept as written. Bare words (numbers, true, false, null) are runs of letters,
 *  digits, "-", "_", "." and "+"; a bare word in key position is ignored. The last byte
 *  of the body is never examined (it closes the top-level object). */
std::string FlattenJson(std::string_view body, const JsonFlattenLimits& limits = {});

}  // namespace tessaly

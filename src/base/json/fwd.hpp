#pragma once

// The JSON reader, writer and codec are base's; every program reads and writes its records
// with them and calls them by the short name json::…, which this header gives, with the classes
// a declaration needs.

namespace tolvo::base::json {
class Document;
class ValueRef;
class Value;
class Writer;
class Error;
}  // namespace tolvo::base::json

namespace tolvo {
namespace json = base::json;
}  // namespace tolvo

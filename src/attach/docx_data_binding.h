// The values of content controls bound to a document's data: a control with
// w:dataBinding shows the text its XPath selects in a custom XML part (or in
// the document's core or extended properties), named by the part's store
// item id, as a word processor refreshes it on opening; the placeholder the
// package stores beside it may be stale or a marker of a value that was never
// filled in. Only what word processors write is understood: a path of
// element steps, each with an optional position ("/ns0:root[1]/ns0:title[1]"),
// and an optional attribute at its end, with the prefixes the binding maps.
//
// Thread affinity: none; one per extraction.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "attach/zip_archive.h"

namespace tovarin {

struct DataBinding {
  std::string store_item_id;
  std::string xpath;
  std::string prefix_mappings;  // "xmlns:ns0='uri' xmlns:ns1='uri'"
};

// The id a custom XML part's properties part gives it (ds:itemID).
std::optional<std::string> datastore_item_id(std::string_view properties_xml);

class DocxDataStore {
 public:
  // The parts that hold data, as (store item id, part name) pairs; asked once,
  // when the first binding is looked up, so that a document without bound
  // controls reads nothing more.
  using Discover = std::function<std::vector<std::pair<std::string, std::string>>()>;
  DocxDataStore(ZipArchive& zip, Discover discover) : zip_(zip), discover_(std::move(discover)) {}

  // The bound text; none when the part, the path or its node is missing.
  std::optional<std::string> value(const DataBinding& binding);

 private:
  const std::string* part(const std::string& store_item_id);

  ZipArchive& zip_;
  Discover discover_;
  bool discovered_ = false;
  std::map<std::string, std::string> part_names_;               // by upper-case store item id
  std::map<std::string, std::optional<std::string>> contents_;  // by part name
};

}  // namespace tovarin

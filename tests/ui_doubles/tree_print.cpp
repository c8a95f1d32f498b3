/*
 * Turns a built window tree into text that a test can compare. StreamNames collects the names from
 * the record stream, and NamesOf asks the builder for each name's window and turns the answers
 * into a map from window to name. Outline and Listing then walk the tree recursively from the
 * root, looking every window up in that map.
 */
#include "tests/ui_doubles/tree_print.h"

#include <map>
#include <variant>

#include <fmt/format.h>

#include "common/app/conversion.h"
#include "common/ui/core/ui_records.h"
#include "tests/ui_doubles/recording_window.h"

namespace q7test::ui {

namespace {

std::map<IVrnWindow*, std::string> NamesOf(const CUIBuilder& builder, std::span<const unsigned char> bytes) {
  std::map<IVrnWindow*, std::string> names;
  std::vector<std::string> all = StreamNames(bytes);
  all.insert(all.begin(), "__Root");
  // Names without a window are skipped. The first name for a window stays, so the root keeps
  // "__Root" even if the stream names it too.
  for (const std::string& name : all)
    if (IVrnWindow* w = builder.FindControl(name)) names.try_emplace(w, name);
  return names;
}

std::string NameOf(const std::map<IVrnWindow*, std::string>& names, IVrnWindow* w) {
  auto it = names.find(w);
  return it == names.end() ? "?" : it->second;
}

void OutlineOf(IVrnWindow* w, const std::map<IVrnWindow*, std::string>& names, std::string& out) {
  out += NameOf(names, w);
  if (w->GetChildCount() == 0) return;
  out += '(';
  for (int i = 0; i < w->GetChildCount(); ++i) {
    if (i) out += ',';
    OutlineOf(w->GetChild(i), names, out);
  }
  out += ')';
}

void ListingOf(IVrnWindow* w, int depth, const std::map<IVrnWindow*, std::string>& names, std::string& out) {
  std::string type;
  w->GetTypeName(type);
  // Preset to 0 because a window without the property may leave them unwritten.
  std::int32_t row = 0, column = 0;
  w->GetIntProperty(110, row);
  w->GetIntProperty(109, column);
  // Pads an empty string to twice the depth: depth 2 gives four blanks.
  out += fmt::format("{:{}}{} {} row {} column {}", "", depth * 2, NameOf(names, w), type, row, column);
  if (auto* recording = dynamic_cast<CRecordingWindow*>(w)) {
    // The colon comes only before the first property, so a window with none set ends after its
    // column.
    const char* sep = ": ";
    for (const auto& [id, value] : recording->set) {
      out += sep;
      sep = " ";
      if (std::holds_alternative<std::int32_t>(value))
        out += fmt::format("{}={}", id, std::get<std::int32_t>(value));
      else
        out += fmt::format("{}=\"{}\"", id, std::get<std::string>(value));
    }
  } else if (const std::wstring text = w->GetText(); !text.empty()) {
    out += fmt::format(": text=\"{}\"", WideToUtf8(text));
  }
  out += '\n';
  for (int i = 0; i < w->GetChildCount(); ++i) ListingOf(w->GetChild(i), depth + 1, names, out);
}

}  // namespace

std::vector<std::string> StreamNames(std::span<const unsigned char> bytes) {
  std::vector<std::string> names;
  vrn::ui::CUIRecordReader reader(bytes);
  vrn::ui::UIRecord record;
  // Any result other than kRecord ends the loop, and the names read until then are returned.
  while (reader.Next(record) == vrn::ui::UIReadResult::kRecord)
    if (record.tag == vrn::ui::kTagCreate) names.emplace_back(record.name);
  return names;
}

std::string Outline(IVrnWindow* root, const CUIBuilder& builder, std::span<const unsigned char> bytes) {
  std::string out;
  OutlineOf(root, NamesOf(builder, bytes), out);
  return out;
}

std::string Listing(IVrnWindow* root, const CUIBuilder& builder, std::span<const unsigned char> bytes) {
  std::string out;
  ListingOf(root, 0, NamesOf(builder, bytes), out);
  return out;
}

}  // namespace q7test::ui

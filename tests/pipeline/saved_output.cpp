/*
 * Saves a test output through the XML chunk writer and queries the file by running xmllint.
 */
#include "tests/pipeline/saved_output.h"

#include "common/storage/chunk.h"
#include "tests/command.h"

namespace q7::testing {

bool SaveOutputFile(CTestOutputStream& out, const std::filesystem::path& file) {
  IChunkWriter* writer = nullptr;
  if (!Storage::CreateXMLFileWriter(file.wstring(), &writer)) return false;
  out.Save(writer->AddChild("Output"));
  // The result is kept because the writer has to be destroyed on success and failure alike.
  const bool written = writer->Commit();
  writer->Destroy();
  return written;
}

std::string XPath(const std::filesystem::path& file, const std::string& expression) {
  return q7test::RunCommand("xmllint --xpath " + q7test::ShellQuote(expression) + " " +
                            q7test::ShellQuote(file.string()));
}

}  // namespace q7::testing

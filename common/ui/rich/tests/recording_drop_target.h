// A forwarding drop target for the HTML view's tests: it records the calls, the files of the data it is
// given and the point of the drag, counts its references, and answers DragEnter with a chosen effect.
#pragma once

#include <string>
#include <vector>

#include "common/ui/rich/html_document.h"
#include "platform/com/data_object.h"

namespace richtest {

struct RecordingDropTarget final : IDropTarget {
  explicit RecordingDropTarget(DWORD answer) : answer(answer) {}
  DWORD answer;  // DragEnter's effect
  std::vector<std::string> calls;
  std::vector<std::wstring> files;  // of the last DragEnter's data
  POINTL at{};
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    calls.push_back("enter");
    vrn::html::GetDroppedFiles(data, files);
    at = point;
    *effect = answer;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINTL, DWORD*) override {
    calls.push_back("over");
    return S_OK;
  }
  HRESULT DragLeave() override {
    calls.push_back("leave");
    return S_OK;
  }
  HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD*) override {
    calls.push_back("drop");
    return S_OK;
  }
};

}  // namespace richtest

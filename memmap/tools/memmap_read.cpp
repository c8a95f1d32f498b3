// q7_memmap_read --mutex M --values V [--mode point|array]
// q7_memmap_read --server PROGID --item ITEM --output OUTPUT [--mode point|array|stdin]
//
// Reads an output's values once, as a client program does: the reader class by its ProgID from the
// registry, bound to an output object of our own that names the mutex and the values mapping, or
// to the output object of a running automation server (activated by its ProgID, the output found
// late-bound as Config.Items(ITEM).Outputs(OUTPUT)). Prints one JSON object: {"result": "ok", "id",
// "time", "numeric", "text"}, or {"result": "false"} when there was nothing to read. Exit status 0
// for both, 1 for a failure (its HRESULT printed), 2 for bad arguments. --mode stdin binds once, prints
// "bound", then reads for each line of standard input ("point" or "array") until it ends.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "typelib/memmap.h"
#include "memmap/named_output.h"
#include "platform/base/unicode.h"
#include "platform/com/activation.h"
#include "platform/com/disp_proxy.h"
#include "platform/com/remote/local_server.h"

namespace {

std::string Json(std::wstring_view text) {
  std::string out = "\"";
  for (unsigned char c : plat::WideToUtf8String(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string Number(double x) {
  if (!std::isfinite(x)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

std::string Element(const VARIANT& v) {
  if (v.vt == VT_R8) return Number(v.dblVal);
  if (v.vt == VT_BSTR) return Json(BstrView(v.bstrVal));
  if (v.vt == (VT_ARRAY | VT_R8) || v.vt == (VT_ARRAY | VT_BSTR)) {
    std::string out = "[";
    for (ULONG i = 0; i < v.parray->rgsabound[0].cElements; ++i) {
      if (i) out += ", ";
      out += v.vt == (VT_ARRAY | VT_R8) ? Number(static_cast<const double*>(v.parray->pvData)[i])
                                        : Json(BstrView(static_cast<const BSTR*>(v.parray->pvData)[i]));
    }
    return out + "]";
  }
  return "null";  // VT_EMPTY
}

std::string List(const SAFEARRAY* array) {
  std::string out = "[";
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    if (i) out += ", ";
    out += Element(static_cast<const VARIANT*>(array->pvData)[i]);
  }
  return out + "]";
}

// --mode stdin: the readings are named on standard input, one a line, after "bound" is printed.
constexpr int kModesFromStdin = -1;

int Usage() {
  std::fprintf(stderr,
               "usage: q7_memmap_read --mutex NAME --values NAME [--mode point|array|NUMBER]\n"
               "       q7_memmap_read --server PROGID --item NAME --output NAME [--mode point|array|NUMBER|stdin]\n");
  return 2;
}

// A property of target (with one text argument when given) that is an object; S_FALSE for none.
HRESULT GetObject(IDispatch* target, const wchar_t* name, const std::wstring* key, IDispatch** out) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = target->GetIDsOfNames(IID{}, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  CComVariant arg(key ? std::wstring_view(*key) : std::wstring_view());
  DISPPARAMS params{&arg, nullptr, key ? 1u : 0u, 0};
  CComVariant result;
  hr = target->Invoke(id, IID{}, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr);
  if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
  if (result.vt != VT_DISPATCH || !result.pdispVal) return S_FALSE;
  *out = result.pdispVal;
  (*out)->AddRef();
  return S_OK;
}

// The server's output as IVrnQ7Output: the interface's proxy over its late-bound object.
HRESULT FindServerOutput(const std::wstring& progId, const std::wstring& item, const std::wstring& output,
                         IVrnQ7Output** out, const char*& step) {
  CComPtr<IDispatch> app, config, items, found, outputs, object;
  step = "server";
  HRESULT hr = com::CreateObjectByName(progId.c_str(), CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(),
                                       reinterpret_cast<void**>(&app));
  if (hr == S_OK) step = "Config", hr = GetObject(app, L"Config", nullptr, &config);
  if (hr == S_OK) step = "Items", hr = GetObject(config, L"Items", nullptr, &items);
  if (hr == S_OK) step = "Item", hr = GetObject(items, L"Item", &item, &found);
  if (hr == S_OK) step = "Outputs", hr = GetObject(found, L"Outputs", nullptr, &outputs);
  if (hr == S_OK) step = "Output", hr = GetObject(outputs, L"Item", &output, &object);
  if (hr != S_OK) return hr;
  *out = com::CreateDispProxy<IVrnQ7Output>(object);
  return *out ? S_OK : E_OUTOFMEMORY;
}

int Fail(const char* what, HRESULT hr) {
  std::printf("{\"result\": \"error\", \"step\": \"%s\", \"hresult\": \"0x%08X\"}\n", what, unsigned(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::wstring mutex, values, server, item, outputName;
  bool haveMutex = false, haveValues = false;
  int mode = ePoint;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--mutex") {
      mutex = plat::Utf8ToWideString(value);
      haveMutex = true;
    } else if (arg == "--values") {
      values = plat::Utf8ToWideString(value);
      haveValues = true;
    } else if (arg == "--server") {
      server = plat::Utf8ToWideString(value);
    } else if (arg == "--item") {
      item = plat::Utf8ToWideString(value);
    } else if (arg == "--output") {
      outputName = plat::Utf8ToWideString(value);
    } else if (arg == "--mode") {
      if (value == "point") mode = ePoint;
      else if (value == "array") mode = eArray;
      else if (value == "stdin") mode = kModesFromStdin;
      else if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) mode = std::stoi(value);
      else return Usage();
    } else {
      return Usage();
    }
  }
  const bool fromServer = !server.empty() || !item.empty() || !outputName.empty();
  if (fromServer ? server.empty() || item.empty() || outputName.empty() || haveMutex || haveValues
                 : !(haveMutex && haveValues))
    return Usage();

  if (fromServer) CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Voren.Q7MemMap", &clsid);
  if (FAILED(hr)) return Fail("CLSIDFromProgID", hr);
  int status = 0;
  {
    CComPtr<IVrnQ7MemMapReader> reader;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, &reader);
    if (FAILED(hr)) return Fail("CoCreateInstance", hr);
    q7::memmap::CNamedOutput named(mutex, values);
    CComPtr<IVrnQ7Output> output(&named);
    if (fromServer) {
      const char* step = "";
      hr = FindServerOutput(server, item, outputName, &output, step);
      if (hr == S_FALSE) return std::printf("{\"result\": \"false\", \"step\": \"%s\"}\n", step), 0;
      if (FAILED(hr)) return Fail(step, hr);
    }
    CComPtr<IVrnQ7Values> bound;
    hr = reader->Bind(output, &bound);
    if (hr != S_OK) return hr == S_FALSE ? (std::printf("{\"result\": \"false\", \"step\": \"Bind\"}\n"), 0)
                                         : Fail("Bind", hr);
    auto read = [&](int how) {
      BSTR id = nullptr;
      LONG time = 0;
      SAFEARRAY* numeric = nullptr;
      SAFEARRAY* text = nullptr;
      hr = bound->Get(static_cast<EComSampleMode>(how), &id, &time, &numeric, &text);
      if (hr == S_OK) {
        std::printf("{\"result\": \"ok\", \"id\": %s, \"time\": %d, \"numeric\": %s, \"text\": %s}\n",
                    Json(BstrView(id)).c_str(), int(time), List(numeric).c_str(), List(text).c_str());
        SysFreeString(id);
        SafeArrayDestroy(numeric);
        SafeArrayDestroy(text);
      } else if (hr == S_FALSE) {
        std::printf("{\"result\": \"false\", \"step\": \"Get\"}\n");
      } else {
        status = Fail("Get", hr);
      }
      std::fflush(stdout);
    };
    if (mode != kModesFromStdin) {
      read(mode);
    } else {
      // Bound once; each line names a reading, made when it comes (the server may be held meanwhile).
      std::printf("bound\n");
      std::fflush(stdout);
      char line[64];
      while (status == 0 && std::fgets(line, sizeof line, stdin)) {
        const std::string how(line, std::strcspn(line, "\r\n"));
        if (how == "point") read(ePoint);
        else if (how == "array") read(eArray);
        else return Usage();
      }
    }
  }
  if (fromServer) CoUninitialize();
  CoFreeUnusedLibraries();
  return status;
}

// The printer service: the process's printer choice and page geometry.
#pragma once

struct IVrnPrinter {
  virtual void Destroy() = 0;

 protected:
  ~IVrnPrinter() = default;
};

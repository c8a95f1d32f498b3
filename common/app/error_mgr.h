// The error manager: errors queued for the user, reported through an error handler.
#pragma once

struct IErrorMgr {
  // Destroys the manager and everything it queued.
  virtual void Destroy() = 0;

 protected:
  ~IErrorMgr() = default;
};

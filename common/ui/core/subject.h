// The subject side of the framework's observer pair. A subject keeps its
// observers in a notifier of its own (made on first need); the notifier holds
// the attachments, their masks and delivery modes, and delivers. Observers get
// IObserver::OnNotify with the subject's ISubject pointer as the subject key
// (SubjectFromKey turns it back). Any thread: the notifier serialises.
#pragma once

#include <atomic>

#include "common/app/notifier.h"
#include "platform/base/types.h"

// Kinds that subjects answer.
inline constexpr int kSubjectAction = 10;
inline constexpr int kSubjectFontMgr = 11;
inline constexpr int kSubjectDockWindow = 12;
inline constexpr int kSubjectPushButton = 13;

// Change bits every kind shares: 0x1 asks for delivery later on the UI thread,
// 0x4 says that the subject is going away.
inline constexpr DWORD kSubjectDeferred = kNotifyDeferred;
inline constexpr DWORD kSubjectDestroyed = 0x4;

struct ISubject {
  virtual int GetKind() = 0;
  virtual INotifier* GetNotifier() = 0;
  virtual void Attach(IObserver* observer, DWORD mask, BYTE mode) = 0;
  virtual void Detach(IObserver* observer, DWORD mask) = 0;
  virtual bool IsAttached(IObserver* observer, DWORD mask) = 0;
  virtual void SetObserverThread(IObserver* observer, DWORD threadId) = 0;
  virtual int Query(int value) = 0;

 protected:
  ~ISubject() = default;
};

// The key under which a subject's attachments are kept.
inline void* SubjectKey(ISubject* subject) { return subject; }
inline ISubject* SubjectFromKey(void* key) { return static_cast<ISubject*>(key); }

// Forwards the observer operations to the concrete subject's notifier. No data
// and no lock of its own.
class CSubject : public ISubject {
 public:
  void Attach(IObserver* observer, DWORD mask, BYTE mode) override;
  void Detach(IObserver* observer, DWORD mask) override;
  bool IsAttached(IObserver* observer, DWORD mask) override;
  void SetObserverThread(IObserver* observer, DWORD threadId) override;
  int Query(int value) override;
  void SuspendObserver(IObserver* observer);
  void ResumeObserver(IObserver* observer);

 protected:
  ~CSubject() = default;
};

// The notifier a concrete subject holds: made on the first Get, released with
// the holder (which drops the deliveries still queued for it).
class CSubjectNotifier {
 public:
  CSubjectNotifier() = default;
  CSubjectNotifier(const CSubjectNotifier&) = delete;
  CSubjectNotifier& operator=(const CSubjectNotifier&) = delete;
  ~CSubjectNotifier() { Reset(); }

  INotifier* Get();
  INotifier* Peek() const { return m_notifier.load(); }
  // Sends the bits to the subject's observers; nothing when no notifier was made yet.
  void Notify(ISubject* subject, DWORD bits);
  // Releases the notifier; only while no other thread uses the subject.
  void Reset();

 private:
  // Made without a lock: threads that race on the first Get keep the one that won.
  std::atomic<INotifier*> m_notifier{nullptr};
};

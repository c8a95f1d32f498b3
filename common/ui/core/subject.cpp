/*
 * Passes observer calls to the subject's notifier, using the subject's address as key, and manages
 * that notifier's lifetime.
 */
#include "common/ui/core/subject.h"

void CSubject::Attach(IObserver* observer, DWORD mask, BYTE mode) {
  GetNotifier()->Subscribe(observer, SubjectKey(this), mode, mask);
}

void CSubject::Detach(IObserver* observer, DWORD mask) {
  GetNotifier()->Unsubscribe(observer, SubjectKey(this), mask);
}

bool CSubject::IsAttached(IObserver* observer, DWORD mask) {
  return GetNotifier()->IsSubscribed(observer, SubjectKey(this), mask);
}

void CSubject::SetObserverThread(IObserver* observer, DWORD threadId) {
  GetNotifier()->SetObserverThread(observer, SubjectKey(this), threadId);
}

int CSubject::Query(int) { return 0; }

void CSubject::SuspendObserver(IObserver* observer) { GetNotifier()->SuspendObserver(observer, SubjectKey(this)); }

void CSubject::ResumeObserver(IObserver* observer) { GetNotifier()->ResumeObserver(observer, SubjectKey(this)); }

INotifier* CSubjectNotifier::Get() {
  if (INotifier* existing = m_notifier.load()) return existing;
  INotifier* made = CreateNotifier();
  INotifier* expected = nullptr;
  // The first thread to replace null wins. For a loser the failed exchange loads the winner's
  // pointer into expected, so it releases its own notifier and returns the shared one.
  if (m_notifier.compare_exchange_strong(expected, made)) return made;
  ReleaseNotifier(made);
  return expected;
}

void CSubjectNotifier::Notify(ISubject* subject, DWORD bits) {
  // Without a notifier nobody has attached, so none is made just to send.
  if (INotifier* notifier = m_notifier.load()) notifier->Notify(SubjectKey(subject), bits);
}

// Leaves null behind, so a later Get makes a fresh notifier.
void CSubjectNotifier::Reset() { ReleaseNotifier(m_notifier.exchange(nullptr)); }

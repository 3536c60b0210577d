#pragma once
// Helpers of the interface tests: installing a catalogue for one test, waiting for a
// condition while events run, and acting on the modal dialog that a call opens.

#include <QElapsedTimer>
#include <QString>
#include <QTranslator>
#include <functional>
#include <memory>

class QWidget;

// Installs the Chinese or English catalogue for the lifetime of the object.
class ScopedCatalogue {
 public:
  explicit ScopedCatalogue(bool chinese);
  ~ScopedCatalogue();
  bool loaded() const { return loaded_; }

 private:
  std::unique_ptr<QTranslator> translator_;
  bool loaded_ = false;
};

// Runs events until the condition holds or the time is up; returns the condition.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// Runs events for about this many milliseconds.
void runEventsFor(int ms);

// Once the next modal dialog is open, calls the action with it (from the event loop).
void whenModalOpens(std::function<void(QWidget*)> action);

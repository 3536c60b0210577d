/*
 * Turns the path guard's refusals and the adapter tool's outcomes into texts for the user.
 * guardRefusalText builds "place: reason", and adapterToolReason reuses it for the Refused
 * outcome. The two with* helpers append either result on a line of its own below a page text. An
 * empty result is the one signal that there is nothing to add, so both helpers test for it.
 */
#include "app/core/GuardTexts.h"

#include <QCoreApplication>

#include "platform/LocalUsers.h"
#include "wire/ProgramNames.h"

namespace korvain::app {

namespace {

// QT_TRANSLATE_NOOP only marks the text for extraction. It is translated when adapterToolReason
// looks it up, under the same context "QObject".
const char* const kNoAdapterInstalled =
    QT_TRANSLATE_NOOP("QObject", "No adapter \"%1\" is installed on this PC");

}  // namespace

QString guardRefusalText(const platform::GuardRefusal& refusal) {
  // This empty string is what withRefusal tests to return the page text unchanged.
  if (refusal.reason == platform::GuardReason::kNone) return QString();
  QString text = QStringLiteral("%1: %2").arg(
      QString::fromStdString(refusal.place),
      QCoreApplication::translate("QObject", platform::GuardReasonText(refusal.reason)));
  // For place P, reason R and script S the result is "P: R (the interpreter of S)". The wrapper
  // text goes through the catalogue too, so its word order can change per language.
  if (!refusal.interpreterOf.empty())
    text = QCoreApplication::translate("QObject", "%1 (the interpreter of %2)")
               .arg(text, QString::fromStdString(refusal.interpreterOf));
  return text;
}

QString withRefusal(const QString& text, const platform::GuardRefusal& refusal) {
  const QString why = guardRefusalText(refusal);
  return why.isEmpty() ? text : text + QLatin1Char('\n') + why;
}

QString adapterToolReason(const AdapterToolRun& run) {
  switch (run.outcome) {
    case AdapterToolRun::Outcome::NotAllowed:
      return QCoreApplication::translate(
                 "QObject", "Only root and the members of the group \"%1\" may switch the adapter")
          .arg(QString::fromStdString(platform::LocalUsers::ServiceGroupName()));
    case AdapterToolRun::Outcome::Refused:
      return guardRefusalText(run.refusal);
    case AdapterToolRun::Outcome::NoAdapter:
      return QCoreApplication::translate("QObject", kNoAdapterInstalled)
          .arg(QLatin1String(wire::kAdapterDescription));
    // Every other outcome gives an empty string, so withAdapterToolReason adds nothing.
    default:
      return QString();
  }
}

QString withAdapterToolReason(const QString& text, const AdapterToolRun& run) {
  const QString why = adapterToolReason(run);
  return why.isEmpty() ? text : text + QLatin1Char('\n') + why;
}

}  // namespace korvain::app

#include "app/core/GuardTexts.h"

#include <QCoreApplication>

#include "platform/LocalUsers.h"

namespace korvain::app {

QString guardRefusalText(const platform::GuardRefusal& refusal) {
  if (refusal.reason == platform::GuardReason::kNone) return QString();
  QString text = QStringLiteral("%1: %2").arg(
      QString::fromStdString(refusal.place),
      QCoreApplication::translate("QObject", platform::GuardReasonText(refusal.reason)));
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
    default:
      return QString();
  }
}

QString withAdapterToolReason(const QString& text, const AdapterToolRun& run) {
  const QString why = adapterToolReason(run);
  return why.isEmpty() ? text : text + QLatin1Char('\n') + why;
}

}  // namespace korvain::app

/*
 * Applies the cloud settings to Qt's networking: the CA file becomes the default TLS
 * configuration's trusted roots, and the API address loses its trailing slashes.
 */
#include "app/core/NetworkAccess.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include "app/core/Logging.h"
#include "cloud/CloudSettings.h"

namespace korvain::app {

bool applyCaFileSetting() {
  const QString file = QString::fromStdString(cloud::CloudSettings::CaFile());
  if (file.isEmpty()) return true;
  const QList<QSslCertificate> cas = QSslCertificate::fromPath(file, QSsl::Pem);
  // An unreadable file or one without PEM certificates leaves the default configuration unchanged.
  if (cas.isEmpty()) {
    qCWarning(lcWindow).noquote() << "no CA certificate in" << file << "- the system's roots stay";
    return false;
  }
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(cas);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  // Only configurations taken from the default after this call see these CAs.
  QSslConfiguration::setDefaultConfiguration(tls);
  return true;
}

QString webApiRoot() {
  QString root = QString::fromStdString(cloud::CloudSettings::ApiUrl());
  while (root.endsWith(QLatin1Char('/'))) root.chop(1);
  return root;
}

}  // namespace korvain::app

/*
 * Registers the library's compiled-in resource groups once and adds font substitution lists. It
 * also maps a language flag to the theme and catalogue resource paths and reads the theme as text.
 */
#include "app/ui/UiResources.h"

#include <QFile>
#include <QFont>
#include <QStringList>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerResourceGroups() {
  Q_INIT_RESOURCE(korvain_translations);
  Q_INIT_RESOURCE(korvain_img);
  Q_INIT_RESOURCE(korvain_image);
  Q_INIT_RESOURCE(korvain_themes);
  Q_INIT_RESOURCE(korvain_standins);
}

namespace KorvainUi {

void initialize() {
  // The function-local flag is set before any work, so registration and substitution run at most
  // once per process, and later calls return at once.
  static bool done = false;
  if (done) return;
  done = true;
  registerResourceGroups();
  installFontSubstitutes();
}

void installFontSubstitutes() {
  const QStringList cjk{QStringLiteral("WenQuanYi Micro Hei"),
                        QStringLiteral("WenQuanYi Micro Hei Mono"),
                        QStringLiteral("Noto Sans CJK SC")};
  for (const char* family :
       {"Microsoft YaHei", "Microsoft YaHei UI", "Microsoft JhengHei UI", "Microsoft JhengHei"})
    QFont::insertSubstitutions(QString::fromLatin1(family), cjk);
  // Substitutes are tried in list order, so for this family the two Latin sans families come
  // before the CJK ones, which only follow for characters they lack.
  QFont::insertSubstitutions(
      QStringLiteral("Arial"),
      QStringList{QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")} + cjk);
}

QString themePath(bool chinese) {
  return chinese ? QStringLiteral(":/ThemesKorvain_cn.qss")
                 : QStringLiteral(":/ThemesKorvain_en.qss");
}

QString cataloguePath(bool chinese) {
  return chinese ? QStringLiteral(":/Translation_zh.qm") : QStringLiteral(":/Translation_en.qm");
}

QString loadTheme(bool chinese) {
  QFile file(themePath(chinese));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(file.readAll());
}

}  // namespace KorvainUi

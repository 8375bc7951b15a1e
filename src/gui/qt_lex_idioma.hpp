#pragma once
// The translator's view of Qt windows: a component is a QObject, its name is the
// object name, and the property names of the translation files (Caption, Text, Hint,
// Items, Lines, Left, Top, Width, Height) map onto the matching Qt properties.
//
// As in the files' origin, a form owns every named component on it, whatever widget
// holds it, and the application owns the forms: keys read form.component.property.

#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <map>
#include <memory>

#include "common/lex_idioma.hpp"

namespace tessaly::gui {

class QtComponentTree;

/** One QObject as a TTranslatable; made and owned by a QtComponentTree. */
class QtComponent : public TTranslatable {
 public:
  QtComponent(QtComponentTree& tree, QObject* object) : tree_(tree), object_(object) {}
  std::string Name() const override;
  bool IsForm() const override;
  std::vector<TTranslatable*> Children() const override;
  PropertyKind KindOf(std::string_view property) const override;
  std::string GetProperty(std::string_view property) const override;
  void SetText(std::string_view property, const std::string& value) override;
  void SetInteger(std::string_view property, long long value) override;
  void SetLines(std::string_view property, const std::vector<std::string>& lines) override;

 private:
  QtComponentTree& tree_;
  QObject* object_;
};

/** The application object: owns the given forms. */
class QtComponentTree : public TTranslatable {
 public:
  explicit QtComponentTree(QList<QWidget*> forms) : forms_(std::move(forms)) {}
  QtComponent* Wrap(QObject* object);

  std::string Name() const override { return "Application"; }
  bool IsForm() const override { return false; }
  std::vector<TTranslatable*> Children() const override;
  PropertyKind KindOf(std::string_view) const override { return PropertyKind::None; }
  std::string GetProperty(std::string_view) const override { return {}; }
  void SetText(std::string_view, const std::string&) override {}
  void SetInteger(std::string_view, long long) override {}
  void SetLines(std::string_view, const std::vector<std::string>&) override {}

 private:
  QList<QWidget*> forms_;
  std::map<QObject*, std::unique_ptr<QtComponent>> wrappers_;
};

/** Text of a translation file as Qt text: UTF-8 when the bytes are valid UTF-8,
 *  otherwise Windows-1252 (the files' traditional encoding). */
QString FileText(const std::string& bytes);

/** Applies the "Translations" of file to the forms (the whole file; nothing when it
 *  is missing). Throws std::invalid_argument as TLexIdioma::Translate does. */
void TranslateForms(const std::filesystem::path& file, const QList<QWidget*>& forms);

/** Messages of one translation file for a window program. */
class QtMessages {
 public:
  void SetFile(const std::filesystem::path& file) { lex_.LanguageFile = file; }
  /** The translation of text (written as the program writes it), or text itself. */
  QString operator()(const char* text) { return FileText(lex_.Message(text)); }
  QString operator()(const std::string& text) { return FileText(lex_.Message(text)); }

 private:
  TLexIdioma lex_;
};

}  // namespace tessaly::gui

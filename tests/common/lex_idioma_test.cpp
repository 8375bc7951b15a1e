/*
 * Tests TLexIdioma, which translates a tree of TTranslatable components from a language file. Keys
 * in [Translations] run form name, component path and property. The first segment only has to
 * begin the form's name, and the rest is matched without case. Each value is applied by the
 * property's kind as text, an integer or a list, with events fired before, for each change and
 * after. [Messages] maps source texts for Message, and a missing file leaves texts unchanged.
 */
#include "common/lex_idioma.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

// A component tree like a window toolkit's: text, integer and list properties.
class FakeComponent : public TTranslatable {
 public:
  // form marks the component whose name starts translation keys; children added with Add are never
  // forms.
  FakeComponent(std::string name, bool form = false) : name_(std::move(name)), form_(form) {}
  FakeComponent& Add(std::string name) {
    children_.push_back(std::make_unique<FakeComponent>(std::move(name)));
    return *children_.back();
  }
  std::string Name() const override { return name_; }
  bool IsForm() const override { return form_; }
  std::vector<TTranslatable*> Children() const override {
    std::vector<TTranslatable*> out;
    for (const auto& c : children_) out.push_back(c.get());
    return out;
  }
  // Only Caption and Hint (text), Width (integer) and Items (list) are translatable; any other
  // name reports None, which is why a Color key changes nothing.
  PropertyKind KindOf(std::string_view p) const override {
    if (p == "Caption" || p == "Hint") return PropertyKind::Text;
    if (p == "Width") return PropertyKind::Integer;
    if (p == "Items") return PropertyKind::Lines;
    return PropertyKind::None;
  }
  std::string GetProperty(std::string_view p) const override {
    auto it = text.find(std::string(p));
    return it == text.end() ? "" : it->second;
  }
  void SetText(std::string_view p, const std::string& v) override { text[std::string(p)] = v; }
  // The property name is ignored because Width is the only integer property.
  void SetInteger(std::string_view, long long v) override { width = v; }
  void SetLines(std::string_view, const std::vector<std::string>& l) override { lines = l; }

  // Public so tests can set starting values and inspect what Translate wrote.
  std::map<std::string, std::string> text;
  long long width = 0;
  std::vector<std::string> lines;

 private:
  std::string name_;
  bool form_;
  std::vector<std::unique_ptr<FakeComponent>> children_;
};

class LexIdioma : public testing::Test {
 protected:
  // Builds TfrmWebSrv with StartButton and Panel1, and KindCombo inside Panel1, so keys need a
  // two-level path to reach the combo.
  void SetUp() override {
    button_ = &form_.Add("StartButton");
    auto& panel = form_.Add("Panel1");
    combo_ = &panel.Add("KindCombo");
    lex_.ObjStart = &form_;
  }
  // Writes the language file under the test's temporary folder and points the translator at it.
  void UseFile(const std::string& text) {
    WriteFileAtomic(dir_ / "es.lng", text);
    lex_.LanguageFile = dir_ / "es.lng";
  }

  test::TempDir dir_;
  FakeComponent form_{"TfrmWebSrv", true};
  FakeComponent* button_ = nullptr;
  FakeComponent* combo_ = nullptr;
  TLexIdioma lex_;
};

TEST_F(LexIdioma, AppliesTextIntegerAndListProperties) {
  // The lowercase Items key still matches. The list is split on commas and trimmed, and the empty
  // item after the last comma is dropped.
  UseFile("[Translations]\r\nTfrmWebSrv.StartButton.Caption=&Iniciar\r\n"
          "tfrmwebsrv.panel1.kindcombo.Items= uno , dos,tres ,\r\n"
          "TfrmWebSrv.StartButton.Width=120\r\n");
  std::vector<std::string> seen;
  lex_.OnBeforeTranslation = [&] { seen.push_back("before"); };
  lex_.OnTranslate = [&](TTranslatable& c, std::string_view p, const std::string& cur, const std::string& v) {
    seen.push_back(c.Name() + "." + std::string(p) + ":" + cur + "->" + v);
  };
  lex_.OnAfterTranslation = [&] { seen.push_back("after"); };
  button_->text["Caption"] = "&Start";
  lex_.Translate();
  EXPECT_EQ(button_->text["Caption"], "&Iniciar");
  EXPECT_EQ(button_->width, 120);
  EXPECT_EQ(combo_->lines, (std::vector<std::string>{"uno", "dos", "tres"}));
  // Five events: before, one for each of the three applied properties, then after; the Caption
  // change is reported with its old and new text.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "before");
  EXPECT_EQ(seen[1], "StartButton.Caption:&Start->&Iniciar");
  EXPECT_EQ(seen.back(), "after");
}

TEST_F(LexIdioma, UnknownPathsAndEmptyValuesChangeNothing) {
  // In turn: an unknown component, a property with no kind, another form, an empty value and an
  // empty key; none of them changes anything.
  UseFile("[Translations]\r\nTfrmWebSrv.Missing.Caption=x\r\nTfrmWebSrv.StartButton.Color=red\r\n"
          "OtherForm.StartButton.Caption=y\r\nTfrmWebSrv.StartButton.Caption=\r\n   =z\r\n");
  button_->text["Caption"] = "&Start";
  EXPECT_NO_THROW(lex_.Translate());
  EXPECT_EQ(button_->text["Caption"], "&Start");
  EXPECT_EQ(button_->text.count("Color"), 0u);
}

TEST_F(LexIdioma, FormNameNeedOnlyBeginWithTheFirstSegment) {
  // "Tfrm" begins "TfrmWebSrv", so the key still reaches the form.
  UseFile("[Translations]\r\nTfrm.StartButton.Caption=A\r\n");
  lex_.Translate();
  EXPECT_EQ(button_->text["Caption"], "A");
}

TEST_F(LexIdioma, PropertiesListLimitsTheKeysAndSeparatorSplitsLists) {
  UseFile("[Translations]\r\nTfrmWebSrv.StartButton.Caption=A\r\nTfrmWebSrv.Panel1.KindCombo.Items=a|b\r\n");
  // With Properties set only listed keys are applied, and Separator replaces the comma when lists
  // are split.
  lex_.Properties = {"TfrmWebSrv.Panel1.KindCombo.Items"};
  lex_.Separator = "|";
  lex_.Translate();
  EXPECT_EQ(button_->text.count("Caption"), 0u);
  EXPECT_EQ(combo_->lines, (std::vector<std::string>{"a", "b"}));
}

TEST_F(LexIdioma, ApplicationObjectReachesFormsByName) {
  // The application owns the form; keys then start with the form's name.
  struct AppWithForm : FakeComponent {
    explicit AppWithForm(FakeComponent* f) : FakeComponent("Application"), form(f) {}
    std::vector<TTranslatable*> Children() const override { return {form}; }
    FakeComponent* form;
  } application(&form_);
  lex_.ObjStart = &application;
  UseFile("[Translations]\r\nTfrmWebSrv.StartButton.Caption=B\r\n");
  lex_.Translate();
  EXPECT_EQ(button_->text["Caption"], "B");
}

TEST_F(LexIdioma, IntegerPropertyWithTextIsAnError) {
  UseFile("[Translations]\r\nTfrmWebSrv.StartButton.Width=wide\r\n");
  // "wide" does not convert to an integer, and the invalid_argument comes out of Translate
  // unhandled.
  EXPECT_THROW(lex_.Translate(), std::invalid_argument);
}

TEST_F(LexIdioma, MessagesAndMissingFile) {
  UseFile("[Messages]\r\nServer stopped=Servidor detenido\r\n");
  // Message gives the translation from [Messages], or the text itself when no entry exists.
  EXPECT_EQ(lex_.Message("Server stopped"), "Servidor detenido");
  EXPECT_EQ(lex_.Message("Unknown text"), "Unknown text");
  lex_.LanguageFile = dir_ / "missing.lng";
  button_->text["Caption"] = "&Start";
  lex_.Translate();
  EXPECT_EQ(button_->text["Caption"], "&Start");
  EXPECT_EQ(lex_.Message("Server stopped"), "Server stopped");
  // With no root object Translate does nothing.
  lex_.ObjStart = nullptr;
  EXPECT_NO_THROW(lex_.Translate());
}

// Every program finds its language in the home's lang/ folder, the file's name without
// regard to case; no Language setting means English.
TEST(LanguageFilePath, LangFolderOfTheHomeWithoutCase) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "lang");
  WriteFileAtomic(dir / "lang" / "Spanish.LNG", "[Messages]\r\n");
  // The name is matched without case and the path returned uses the spelling on disk.
  EXPECT_EQ(LanguageFilePath(dir.Path(), "spanish.lng"), dir / "lang" / "Spanish.LNG");
  // A blank setting falls back to english.lng.
  EXPECT_EQ(LanguageFilePath(dir.Path(), " "), dir / "lang" / "english.lng");
  EXPECT_EQ(LanguageFilePath(dir.Path(), "german.lng"), dir / "lang" / "german.lng");  // absent: where it would be
}

}  // namespace
}  // namespace tessaly

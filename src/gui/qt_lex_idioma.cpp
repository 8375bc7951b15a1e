/*
 * Adapts Qt objects to the translator's TTranslatable interface, so that TLexIdioma can read and
 * write captions, texts, tooltips, item lists and geometry by property name. TextTarget decides,
 * from the object's type and the property, which Qt accessor a text property maps to. GetProperty
 * and SetText both switch on that result, so a new widget type needs TextTarget and both switches
 * extended together. QtComponentTree is the root: it wraps each QObject in a QtComponent it owns,
 * cached by pointer, so the pointers that Children hands out stay valid as long as the tree does.
 * TranslateForms builds such a tree over the forms and runs one TLexIdioma over it.
 */
#include "gui/qt_lex_idioma.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextEdit>

#include <algorithm>

#include "common/text.hpp"
#include "common/text_charset.hpp"

namespace tessaly::gui {

namespace {

// Qs decodes translation-file bytes through FileText's charset handling; bytes goes the other way,
// always as UTF-8.
QString Qs(const std::string& s) { return FileText(s); }
std::string bytes(const QString& s) { return s.toUtf8().toStdString(); }

/** The tab widget that shows page, and the page's index there. */
QTabWidget* TabOf(QWidget* page, int& index) {
  if (page == nullptr || page->parentWidget() == nullptr) return nullptr;
  // A QTabWidget keeps its pages inside an inner stacked widget, so the tab widget is the page's
  // grandparent rather than its parent.
  auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget());
  if (tabs == nullptr) return nullptr;
  index = tabs->indexOf(page);
  // The index is negative when the grandparent is a tab widget but page is not one of its pages;
  // that case counts as no tab.
  return index < 0 ? nullptr : tabs;
}

enum class Target { None, Title, Text, Plain, GroupTitle, Tab, MenuTitle, ToolTip };

/** Where a text property of object goes. */
Target TextTarget(QObject* o, std::string_view property) {
  auto* w = qobject_cast<QWidget*>(o);
  // Hint becomes a tooltip only for widgets, actions and tray icons; on any other object it maps
  // to nothing.
  if (IEquals(property, "Hint")) return (w || qobject_cast<QAction*>(o) || qobject_cast<QSystemTrayIcon*>(o))
                                            ? Target::ToolTip : Target::None;
  const bool caption = IEquals(property, "Caption");
  if (!caption && !IEquals(property, "Text")) return Target::None;
  // For these types Caption and Text are the same thing, the Qt "text" property.
  if (qobject_cast<QAbstractButton*>(o) || qobject_cast<QLabel*>(o) || qobject_cast<QAction*>(o) ||
      qobject_cast<QLineEdit*>(o))
    return Target::Text;
  if (qobject_cast<QGroupBox*>(o)) return Target::GroupTitle;
  if (qobject_cast<QMenu*>(o)) return Target::MenuTitle;
  // A text edit's body answers to Text only; its Caption falls through to the tab and window
  // checks below.
  if (!caption && (qobject_cast<QPlainTextEdit*>(o) || qobject_cast<QTextEdit*>(o))) return Target::Plain;
  // The tab check comes first, so a page inside a tab widget gets its tab label as Caption even
  // when it could also count as a window.
  if (caption && w != nullptr) {
    int index = 0;
    if (TabOf(w, index) != nullptr) return Target::Tab;
    if (w->isWindow()) return Target::Title;
  }
  return Target::None;
}

bool IsLines(QObject* o, std::string_view property) {
  if (IEquals(property, "Items")) return qobject_cast<QComboBox*>(o) || qobject_cast<QListWidget*>(o);
  if (IEquals(property, "Lines")) return qobject_cast<QPlainTextEdit*>(o) || qobject_cast<QTextEdit*>(o);
  return false;
}

bool IsInteger(QObject* o, std::string_view property) {
  // Geometry properties apply only to widgets; an action or tray icon has none.
  if (qobject_cast<QWidget*>(o) == nullptr) return false;
  for (const char* name : {"Left", "Top", "Width", "Height"})
    if (IEquals(property, name)) return true;
  return false;
}

}  // namespace

QString FileText(const std::string& text) {
  const std::string utf8 = AnyToUtf8(text);
  // The explicit size makes fromUtf8 read the whole string rather than stopping at the first NUL.
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string QtComponent::Name() const { return bytes(object_->objectName()); }

bool QtComponent::IsForm() const {
  auto* w = qobject_cast<QWidget*>(object_);
  return w != nullptr && w->isWindow();
}

std::vector<TTranslatable*> QtComponent::Children() const {
  std::vector<TTranslatable*> out;
  // A form owns every named component on it; other components own none but their
  // direct named children (a tray icon's menu, for one).
  const auto options = IsForm() ? Qt::FindChildrenRecursively : Qt::FindDirectChildrenOnly;
  // Unnamed objects are skipped because translation keys are built from names; Wrap returns the
  // cached wrapper on repeated calls.
  for (QObject* child : object_->findChildren<QObject*>(QString(), options))
    if (!child->objectName().isEmpty()) out.push_back(tree_.Wrap(child));
  return out;
}

TTranslatable::PropertyKind QtComponent::KindOf(std::string_view property) const {
  // Text is tried first, so any property that TextTarget maps counts as text before the list and
  // integer checks run.
  if (TextTarget(object_, property) != Target::None) return PropertyKind::Text;
  if (IsLines(object_, property)) return PropertyKind::Lines;
  if (IsInteger(object_, property)) return PropertyKind::Integer;
  return PropertyKind::None;
}

std::string QtComponent::GetProperty(std::string_view property) const {
  QObject* o = object_;
  auto* w = qobject_cast<QWidget*>(o);
  switch (TextTarget(o, property)) {
    // w is non-null here because TextTarget returns Title, and Tab below, only for widgets.
    case Target::Title: return bytes(w->windowTitle());
    case Target::Text: return bytes(o->property("text").toString());
    case Target::Plain:
      if (auto* p = qobject_cast<QPlainTextEdit*>(o)) return bytes(p->toPlainText());
      return bytes(qobject_cast<QTextEdit*>(o)->toPlainText());
    case Target::GroupTitle: return bytes(qobject_cast<QGroupBox*>(o)->title());
    case Target::MenuTitle: return bytes(qobject_cast<QMenu*>(o)->title());
    case Target::Tab: {
      int index = 0;
      return bytes(TabOf(w, index)->tabText(index));
    }
    case Target::ToolTip: return bytes(o->property("toolTip").toString());
    case Target::None: break;
  }
  // Only properties that TextTarget left unmapped reach this point; Items come back as one string
  // with a newline between entries.
  if (auto* c = qobject_cast<QComboBox*>(o); c && IEquals(property, "Items")) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    return bytes(items.join('\n'));
  }
  if (auto* l = qobject_cast<QListWidget*>(o); l && IEquals(property, "Items")) {
    QStringList items;
    for (int i = 0; i < l->count(); ++i) items << l->item(i)->text();
    return bytes(items.join('\n'));
  }
  // Lines of a text edit are read through Text, which maps to Plain, so an edit holding the lines
  // "a" and "b" returns "a\nb".
  if (IsLines(o, property)) return GetProperty("Text");
  if (IsInteger(o, property)) {
    const QRect g = w->geometry();
    if (IEquals(property, "Left")) return std::to_string(g.x());
    if (IEquals(property, "Top")) return std::to_string(g.y());
    if (IEquals(property, "Width")) return std::to_string(g.width());
    // Height is the fallback because IsInteger admitted only the four geometry names.
    return std::to_string(g.height());
  }
  return {};
}

void QtComponent::SetText(std::string_view property, const std::string& value) {
  QObject* o = object_;
  auto* w = qobject_cast<QWidget*>(o);
  const QString text = Qs(value);
  // Properties that map to None are ignored without error.
  switch (TextTarget(o, property)) {
    case Target::Title: w->setWindowTitle(text); break;
    case Target::Text: o->setProperty("text", text); break;
    case Target::Plain:
      if (auto* p = qobject_cast<QPlainTextEdit*>(o)) p->setPlainText(text);
      else qobject_cast<QTextEdit*>(o)->setPlainText(text);
      break;
    case Target::GroupTitle: qobject_cast<QGroupBox*>(o)->setTitle(text); break;
    case Target::MenuTitle: qobject_cast<QMenu*>(o)->setTitle(text); break;
    case Target::Tab: {
      int index = 0;
      TabOf(w, index)->setTabText(index, text);
      break;
    }
    case Target::ToolTip: o->setProperty("toolTip", text); break;
    case Target::None: break;
  }
}

void QtComponent::SetInteger(std::string_view property, long long value) {
  auto* w = qobject_cast<QWidget*>(object_);
  if (w == nullptr || !IsInteger(object_, property)) return;
  // The clamp keeps the value inside int range: 5000000 becomes 100000 and -5000000 becomes
  // -100000.
  const int v = static_cast<int>(std::clamp<long long>(value, -100000, 100000));
  QRect g = w->geometry();
  // moveLeft and moveTop keep the size; setWidth and setHeight keep the top-left corner.
  if (IEquals(property, "Left")) g.moveLeft(v);
  else if (IEquals(property, "Top")) g.moveTop(v);
  else if (IEquals(property, "Width")) g.setWidth(v);
  else g.setHeight(v);
  w->setGeometry(g);
}

void QtComponent::SetLines(std::string_view property, const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list << Qs(line);
  QObject* o = object_;
  if (auto* c = qobject_cast<QComboBox*>(o); c && IEquals(property, "Items")) {
    // Keep the choice by position: translated lists hold the same entries in order.
    const int current = c->currentIndex();
    c->clear();
    c->addItems(list);
    // The old index is restored only when the new list is long enough: index 2 survives a
    // three-item list but not a two-item one.
    if (current >= 0 && current < c->count()) c->setCurrentIndex(current);
  } else if (auto* l = qobject_cast<QListWidget*>(o); l && IEquals(property, "Items")) {
    l->clear();
    l->addItems(list);
  } else if (auto* p = qobject_cast<QPlainTextEdit*>(o); p && IEquals(property, "Lines")) {
    p->setPlainText(list.join('\n'));
  } else if (auto* t = qobject_cast<QTextEdit*>(o); t && IEquals(property, "Lines")) {
    t->setPlainText(list.join('\n'));
  }
}

QtComponent* QtComponentTree::Wrap(QObject* object) {
  // operator[] makes an empty slot on first sight of an object; the wrapper is then built once and
  // reused.
  auto& slot = wrappers_[object];
  if (!slot) slot = std::make_unique<QtComponent>(*this, object);
  return slot.get();
}

std::vector<TTranslatable*> QtComponentTree::Children() const {
  std::vector<TTranslatable*> out;
  // Children is const, but wrapping stores into wrappers_, hence the const_cast.
  auto* self = const_cast<QtComponentTree*>(this);
  for (QWidget* form : forms_)
    if (form != nullptr) out.push_back(self->Wrap(form));
  return out;
}

void TranslateForms(const std::filesystem::path& file, const QList<QWidget*>& forms) {
  // The wrappers live only as long as this call, because they are owned by tree.
  QtComponentTree tree(forms);
  TLexIdioma lex;
  lex.LanguageFile = file;
  lex.ObjStart = &tree;
  lex.Translate();
}

}  // namespace tessaly::gui

/*
 * Looks widgets up by path and operates them only when a player could, answering false otherwise.
 */
#include "platform/ui/UiQuery.h"

#include "platform/core/Log.h"

namespace ka::ui {
namespace {

// A missing object and an object without the wanted widget give the same warning and the same
// null.
template <class T>
T* need(const UiQuery& q, std::string_view path, const char* kind) {
  T* w = q.find<T>(path);
  if (!w) log::warning("ui: no active " + std::string(kind) + " at '" + std::string(path) + "'");
  return w;
}

}  // namespace

bool UiQuery::press(std::string_view path) const {
  auto* b = need<Button>(*this, path, "Button");
  return b && b->press();
}

bool UiQuery::tap(std::string_view path) const {
  auto* t = need<Toggle>(*this, path, "Toggle");
  return t && t->press();
}

bool UiQuery::setSlider(std::string_view path, float value) const {
  auto* s = need<Slider>(*this, path, "Slider");
  // setValue does not check this itself, so a disabled slider has to be refused here.
  if (!s || !s->canOperate()) return false;
  s->setValue(value);
  return true;
}

bool UiQuery::type(std::string_view path, std::string_view text) const {
  auto* f = need<InputField>(*this, path, "InputField");
  return f && f->type(text);
}

std::string UiQuery::text(std::string_view path) const {
  // Uses find rather than need, since missing a Text is normal for a WorldText label and deserves
  // no warning.
  if (auto* t = find<Text>(path)) return t->text;
  if (auto* w = find<WorldText>(path)) return w->text;
  return {};
}

}  // namespace ka::ui

// The windowed front end's dialogs on macOS: CoreFoundation's user
// notifications, which any process of the logged-in user can show without
// an application object of its own. There is no folder chooser among them,
// so the folder is asked for in an alert with a text field (a folder dragged
// onto it from the Finder drops its path there). The progress window is an
// alert with a bar that the run updates and cancels; it needs no thread.
#include <CoreFoundation/CFUserNotification.h>

#include <vector>

#include "ui/windowed.h"

namespace zorvent::ui {
namespace {

// An owned CoreFoundation object.
struct Ref {
  CFTypeRef p = nullptr;
  explicit Ref(CFTypeRef v = nullptr) : p(v) {}
  // A copy would release the same object a second time.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p != nullptr) CFRelease(p);
  }
};

// The caller owns the returned string and has to release it, through a Ref or Fields::add.
CFStringRef cfString(const std::string& s) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const uint8_t*>(s.data()),
                                 CFIndex(s.size()), kCFStringEncodingUTF8, false);
}

std::string utf8(CFStringRef s) {
  if (s == nullptr) return "";
  // The length counts UTF-16 units, so the buffer is sized for the worst case in UTF-8 plus the
  // closing NUL; the resize below cuts it to the bytes really used.
  const CFIndex size =
      CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string out(std::size_t(size), '\0');
  if (!CFStringGetCString(s, out.data(), size, kCFStringEncodingUTF8)) return "";
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// The keys and values of one notification; owns what it made.
class Fields {
 public:
  // An empty value leaves its key out, so an alert without an alternateTitle, say, gets no entry
  // for that button.
  void text(CFStringRef key, const std::string& value) {
    if (value.empty()) return;
    add(key, cfString(value));
  }
  // Takes over the caller's reference: value is released when this object goes, so the caller must
  // not release it too.
  void add(CFStringRef key, CFTypeRef value) {
    keys_.push_back(key);
    values_.push_back(value);
    owned_.push_back(std::make_unique<Ref>(value));
  }
  // For constants such as kCFBooleanTrue, which were not created here and must not be released.
  void borrowed(CFStringRef key, CFTypeRef value) {
    keys_.push_back(key);
    values_.push_back(value);
  }
  // The caller owns the dictionary. Its callbacks retain keys and values, so it stays valid even
  // after this object has released its own references.
  CFDictionaryRef dictionary() {
    return CFDictionaryCreate(kCFAllocatorDefault, keys_.data(), values_.data(),
                              CFIndex(keys_.size()), &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
  }

 private:
  // Parallel arrays: keys_[i] belongs to values_[i], so both must grow together.
  std::vector<const void*> keys_, values_;
  // Ref can be neither copied nor moved, so each sits behind a pointer that the vector can move as
  // it grows.
  std::vector<std::unique_ptr<Ref>> owned_;
};

void alertFields(Fields& f, const Alert& a) {
  f.text(kCFUserNotificationAlertHeaderKey, a.header);
  f.text(kCFUserNotificationAlertMessageKey, a.message);
  f.text(kCFUserNotificationDefaultButtonTitleKey, a.defaultTitle);
  f.text(kCFUserNotificationAlternateButtonTitleKey, a.alternateTitle);
  f.text(kCFUserNotificationOtherButtonTitleKey, a.otherTitle);
}

class MacDialogs final : public Dialogs {
 public:
  explicit MacDialogs(std::string closeLabel) : close_(std::move(closeLabel)) {}
  // Takes down a progress window still on screen, which would otherwise outlast this object.
  ~MacDialogs() override { EndProgress(); }

  // Blocks until the person answers. No value means that the alert could not be shown or its
  // response not received; otherwise AnswerOf turns the response flags into the result.
  std::optional<std::size_t> Show(const Dialog& d) override {
    const Alert a = AlertOf(d);
    Fields f;
    alertFields(f, a);
    Ref dict(f.dictionary());
    SInt32 err = 0;
    Ref n(CFUserNotificationCreate(kCFAllocatorDefault, 0, CFOptionFlags(a.level), &err,
                                   static_cast<CFDictionaryRef>(dict.p)));
    if (n.p == nullptr || err != 0) return std::nullopt;
    CFOptionFlags response = kCFUserNotificationCancelResponse;
    // CFTypeRef points to const while the notification calls want a mutable reference, hence the
    // const_cast. n keeps ownership.
    auto* note = static_cast<CFUserNotificationRef>(const_cast<void*>(n.p));
    // A timeout of 0 waits without limit.
    if (CFUserNotificationReceiveResponse(note, 0, &response) != 0) return std::nullopt;
    return AnswerOf(a, response);
  }

  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& prompt) override {
    Fields f;
    f.text(kCFUserNotificationAlertHeaderKey, title);
    f.text(kCFUserNotificationAlertMessageKey, prompt);
    // The system's own "OK" on the default button; ours closes.
    f.text(kCFUserNotificationAlternateButtonTitleKey, close_);
    // One title, though blank, is what makes the alert show one text field.
    Ref label(cfString(""));
    const void* labels[] = {label.p};
    // The array retains the label, so label may release its own reference; f takes over the array.
    f.add(kCFUserNotificationTextFieldTitlesKey,
          CFArrayCreate(kCFAllocatorDefault, labels, 1, &kCFTypeArrayCallBacks));
    Ref dict(f.dictionary());
    SInt32 err = 0;
    Ref n(CFUserNotificationCreate(kCFAllocatorDefault, 0, kCFUserNotificationPlainAlertLevel, &err,
                                   static_cast<CFDictionaryRef>(dict.p)));
    if (n.p == nullptr || err != 0) return std::nullopt;
    auto* note = static_cast<CFUserNotificationRef>(const_cast<void*>(n.p));
    CFOptionFlags response = kCFUserNotificationCancelResponse;
    if (CFUserNotificationReceiveResponse(note, 0, &response) != 0) return std::nullopt;
    // The low two bits name the button: 0 default, 1 alternate, 2 other, 3 cancelled. Anything but
    // the default counts as no choice.
    if ((response & 3) != kCFUserNotificationDefaultResponse) return std::nullopt;
    // The value still belongs to the notification, so it is copied into a std::string before n
    // releases it. A field left blank gives an empty string, not nullopt.
    return utf8(CFUserNotificationGetResponseValue(note, kCFUserNotificationTextFieldValuesKey, 0));
  }

  // The first call opens the window and later ones update it in place. Neither waits for a
  // response, so the run carries on.
  void Progress(const std::string& title, const std::string& text,
                std::optional<int> percent) override {
    Fields f;
    f.text(kCFUserNotificationAlertHeaderKey, title);
    f.text(kCFUserNotificationAlertMessageKey, text);
    f.text(kCFUserNotificationDefaultButtonTitleKey, close_);
    if (percent) {
      // The bar takes a fraction from 0 to 1: 40 percent becomes 0.4.
      const double part = double(*percent) / 100.0;
      f.add(kCFUserNotificationProgressIndicatorValueKey,
            CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &part));
    } else {
      // True in place of a number asks for a bar without a known end.
      f.borrowed(kCFUserNotificationProgressIndicatorValueKey, kCFBooleanTrue);
    }
    Ref dict(f.dictionary());
    const auto fields = static_cast<CFDictionaryRef>(dict.p);
    if (progress_ != nullptr) {
      (void)CFUserNotificationUpdate(progress_, 0, kCFUserNotificationPlainAlertLevel, fields);
      return;
    }
    SInt32 err = 0;
    progress_ = CFUserNotificationCreate(kCFAllocatorDefault, 0, kCFUserNotificationPlainAlertLevel,
                                         &err, fields);
    // An object that came with an error is dropped, so that the next Progress tries to create a
    // window again instead of updating this one.
    if (err != 0 && progress_ != nullptr) {
      CFRelease(progress_);
      progress_ = nullptr;
    }
  }

  void EndProgress() override {
    if (progress_ == nullptr) return;
    (void)CFUserNotificationCancel(progress_);
    CFRelease(progress_);
    // Clearing the pointer makes a second call, such as the destructor's, do nothing, and lets a
    // later Progress open a new window.
    progress_ = nullptr;
  }

 private:
  std::string close_;
  CFUserNotificationRef progress_ = nullptr;
};

}  // namespace

std::unique_ptr<Dialogs> SystemDialogs(Lang l) {
  return std::make_unique<MacDialogs>(T(l, Msg::ButtonClose));
}

}  // namespace zorvent::ui

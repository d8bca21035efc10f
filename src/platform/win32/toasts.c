// WinRT toasts through the Windows SDK's C interfaces: each class activated by name, each object
// released on every path. The interface ids come from the build (see cmake/packaging/windows.cmake).
#include "platform/win32/toasts.h"

#include <wchar.h>

// The SDK's headers after every other: they are large enough that GCC stops tracking columns.
// clang-format off
#include <roapi.h>
#include <winstring.h>
#include <windows.data.xml.dom.h>
#include <windows.ui.notifications.h>
// clang-format on

typedef __x_ABI_CWindows_CData_CXml_CDom_CIXmlDocument XmlDocument;
// A second interface of the same document object; LoadXml is on this one, while the toast factory
// takes the other.
typedef __x_ABI_CWindows_CData_CXml_CDom_CIXmlDocumentIO XmlDocumentIO;
typedef __x_ABI_CWindows_CUI_CNotifications_CIToastNotificationFactory ToastFactory;
typedef __x_ABI_CWindows_CUI_CNotifications_CIToastNotification Toast;
typedef __x_ABI_CWindows_CUI_CNotifications_CIToastNotificationManagerStatics ToastManager;
typedef __x_ABI_CWindows_CUI_CNotifications_CIToastNotifier ToastNotifier;

// The length leaves out the terminating null. The caller frees the string with
// WindowsDeleteString.
static HRESULT make_string(const wchar_t* text, HSTRING* out) {
  return WindowsCreateString(text, (UINT32)wcslen(text), out);
}

// A new XmlDocument holding `xml`.
static HRESULT load_document(const wchar_t* xml, XmlDocument** out) {
  // Everything starts as NULL because the cleanup below runs on every path and must be able to
  // tell what was obtained. Each step runs only if the ones before it succeeded, so `hr` keeps the
  // first failure.
  HSTRING class_name = NULL, text = NULL;
  IInspectable* instance = NULL;
  XmlDocumentIO* io = NULL;
  HRESULT hr = make_string(RuntimeClass_Windows_Data_Xml_Dom_XmlDocument, &class_name);
  if (SUCCEEDED(hr)) hr = RoActivateInstance(class_name, &instance);
  if (SUCCEEDED(hr))
    hr = instance->lpVtbl->QueryInterface(instance, &IID___x_ABI_CWindows_CData_CXml_CDom_CIXmlDocumentIO,
                                          (void**)&io);
  if (SUCCEEDED(hr)) hr = make_string(xml, &text);
  // Malformed XML fails here, before any toast is made.
  if (SUCCEEDED(hr)) hr = io->lpVtbl->LoadXml(io, text);
  // This query adds a reference of its own for the caller, so the document outlives the release of
  // `instance` below.
  if (SUCCEEDED(hr))
    hr = instance->lpVtbl->QueryInterface(instance, &IID___x_ABI_CWindows_CData_CXml_CDom_CIXmlDocument,
                                          (void**)out);
  if (io) io->lpVtbl->Release(io);
  if (instance) instance->lpVtbl->Release(instance);
  // WindowsDeleteString accepts NULL, so the strings need no test, unlike the interface pointers.
  WindowsDeleteString(text);
  WindowsDeleteString(class_name);
  return hr;
}

// Goes through the activation factory instead of RoActivateInstance, because a toast is
// constructed with its document as an argument. The caller releases `*out`.
static HRESULT make_toast(XmlDocument* document, Toast** out) {
  HSTRING class_name = NULL;
  ToastFactory* factory = NULL;
  HRESULT hr = make_string(RuntimeClass_Windows_UI_Notifications_ToastNotification, &class_name);
  if (SUCCEEDED(hr))
    hr = RoGetActivationFactory(
        class_name, &IID___x_ABI_CWindows_CUI_CNotifications_CIToastNotificationFactory, (void**)&factory);
  if (SUCCEEDED(hr)) hr = factory->lpVtbl->CreateToastNotification(factory, document, out);
  if (factory) factory->lpVtbl->Release(factory);
  WindowsDeleteString(class_name);
  return hr;
}

// The manager is a class with static methods only, so its statics interface is fetched from the
// factory and no instance is made. The caller releases `*out`.
static HRESULT make_notifier(const wchar_t* app_id, ToastNotifier** out) {
  HSTRING class_name = NULL, id = NULL;
  ToastManager* manager = NULL;
  HRESULT hr = make_string(RuntimeClass_Windows_UI_Notifications_ToastNotificationManager, &class_name);
  if (SUCCEEDED(hr))
    hr = RoGetActivationFactory(class_name,
                                &IID___x_ABI_CWindows_CUI_CNotifications_CIToastNotificationManagerStatics,
                                (void**)&manager);
  if (SUCCEEDED(hr)) hr = make_string(app_id, &id);
  if (SUCCEEDED(hr)) hr = manager->lpVtbl->CreateToastNotifierWithId(manager, id, out);
  if (manager) manager->lpVtbl->Release(manager);
  WindowsDeleteString(id);
  WindowsDeleteString(class_name);
  return hr;
}

// Keeps the three objects until Show has returned, then releases those that exist. If
// make_notifier fails, for instance, Show is skipped, the toast and the document are released, and
// the notifier's HRESULT is returned.
HRESULT kv_show_toast(const wchar_t* xml, const wchar_t* app_id) {
  XmlDocument* document = NULL;
  Toast* toast = NULL;
  ToastNotifier* notifier = NULL;
  HRESULT hr = load_document(xml, &document);
  if (SUCCEEDED(hr)) hr = make_toast(document, &toast);
  if (SUCCEEDED(hr)) hr = make_notifier(app_id, &notifier);
  if (SUCCEEDED(hr)) hr = notifier->lpVtbl->Show(notifier, toast);
  if (notifier) notifier->lpVtbl->Release(notifier);
  if (toast) toast->lpVtbl->Release(toast);
  if (document) document->lpVtbl->Release(document);
  return hr;
}

// WinRT toasts (toasts.c). That file is C: the Windows SDK's WinRT headers build with mingw-w64
// only in their C form, their C++ form needing MSVC's extensions.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Loads `xml` into a new XmlDocument, makes a ToastNotification of it and shows it through the
// ToastNotifier of `app_id`. The calling thread must have initialised the Windows Runtime. Returns
// the first failure's HRESULT (REGDB_E_CLASSNOTREG where a class cannot be activated), else S_OK.
HRESULT kv_show_toast(const wchar_t* xml, const wchar_t* app_id);

#ifdef __cplusplus
}
#endif

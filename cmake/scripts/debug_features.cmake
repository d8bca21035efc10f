# Whether a build offers a web developer's features: the webview's developer tools and a start page
# of their own (KESTRAVO_DEV_URL). Only an explicit Debug build does, or a build that asks with
# KESTRAVO_DEBUG_FEATURES=ON; "None" (what distribution packaging passes), Release, RelWithDebInfo
# and any custom build type do not, whatever NDEBUG says.
#
# Sets `out` to "true" or "false" (C++ literals). `choice` is AUTO, or a CMake boolean.
function(kv_debug_features out build_type choice)
  string(TOUPPER "${choice}" upper)
  if(upper STREQUAL "AUTO" OR upper STREQUAL "")
    string(TOLOWER "${build_type}" lower)
    if(lower STREQUAL "debug")
      set(enabled TRUE)
    else()
      set(enabled FALSE)
    endif()
  elseif(choice)
    set(enabled TRUE)
  else()
    set(enabled FALSE)
  endif()
  if(enabled)
    set(${out} true PARENT_SCOPE)
  else()
    set(${out} false PARENT_SCOPE)
  endif()
endfunction()

# Initial cache (cmake -C) of the builds that prove the host names are the
# build's choice: every host library and runtime operation under a name other
# than its default (scripts/test-windows, scripts/test-packages). FORCE: these
# names whatever an earlier configuration of the build folder left.
set(TALVO_HOST_DATA_LIBRARY PAYDATA CACHE STRING "" FORCE)
set(TALVO_HOST_SERVICES_LIBRARY PAYSVC CACHE STRING "" FORCE)
set(TALVO_HOST_RUNTIME_LIBRARY PAYRT CACHE STRING "" FORCE)
set(TALVO_HOST_RT_INSTANCE "PAYRT$THREAD_INSTANCE" CACHE STRING "" FORCE)
set(TALVO_HOST_RT_ADD PayRtAddRecord CACHE STRING "" FORCE)
set(TALVO_HOST_RT_APPEND "Q:APPEND" CACHE STRING "" FORCE)

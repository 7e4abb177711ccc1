# The udev rule for the supported USB scanner model, made from the configured USB IDs into
# share/rqscan/ and installed where udev reads packaged rules. Installs under /usr/local are not
# read by udev: point RQSCAN_UDEV_RULES_DIR at /etc/udev/rules.d (or copy the file) there.
include(${PROJECT_SOURCE_DIR}/cmake/RQScanUsbIds.cmake)
set(RQSCAN_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule is installed (relative paths are under the install prefix)")
configure_file(${CMAKE_CURRENT_LIST_DIR}/60-rqscan.rules.in ${RQSCAN_SHARE_DIR}/60-rqscan.rules @ONLY)
install(FILES ${RQSCAN_SHARE_DIR}/60-rqscan.rules DESTINATION ${RQSCAN_UDEV_RULES_DIR})

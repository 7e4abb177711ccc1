# The USB vendor and product ID of the supported scanner model. The USB probe looks for them and
# the udev rule grants the logged-in user access to devices that carry them. The defaults are
# placeholders that match no device: set both when configuring, e.g.
#   cmake -DRQSCAN_USB_VENDOR_ID=0x1234 -DRQSCAN_USB_PRODUCT_ID=0xabcd ...
include_guard(DIRECTORY)

set(RQSCAN_USB_VENDOR_ID "0x0000" CACHE STRING "USB vendor ID of the supported scanner model (0x0000-0xffff)")
set(RQSCAN_USB_PRODUCT_ID "0x0000" CACHE STRING "USB product ID of the supported scanner model (0x0000-0xffff)")

# rq_usb_id(<name> <value>): <name>_DECIMAL and <name>_HEX (four lower-case digits, as udev
# shows idVendor and idProduct) of a 16-bit ID given in decimal or 0x-hex.
function(rq_usb_id name value)
  if(NOT value MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
    message(FATAL_ERROR "${name}: '${value}' is not a number")
  endif()
  math(EXPR decimal "${value}")
  if(decimal GREATER 65535)
    message(FATAL_ERROR "${name}: ${value} does not fit 16 bits")
  endif()
  math(EXPR hex "${decimal}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 hex)
  string(TOLOWER "${hex}" hex)
  string(LENGTH "${hex}" digits)
  while(digits LESS 4)
    string(PREPEND hex "0")
    math(EXPR digits "${digits} + 1")
  endwhile()
  set(${name}_DECIMAL ${decimal} PARENT_SCOPE)
  set(${name}_HEX ${hex} PARENT_SCOPE)
endfunction()

rq_usb_id(RQSCAN_USB_VENDOR "${RQSCAN_USB_VENDOR_ID}")
rq_usb_id(RQSCAN_USB_PRODUCT "${RQSCAN_USB_PRODUCT_ID}")

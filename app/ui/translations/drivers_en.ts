<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>A newer version of the package is installed: only root may install an older one</source>
        <translation>A newer version of the package is installed: only root may install an older one</translation>
    </message>
    <message>
        <source>Version %1 of the package was installed before: only root may install a version below it</source>
        <translation>Version %1 of the package was installed before: only root may install a version below it</translation>
    </message>
    <message>
        <source>Only root may install a version of the package below one installed before</source>
        <translation>Only root may install a version of the package below one installed before</translation>
    </message>
    <message>
        <source>The package is not the one its signature names</source>
        <translation>The package is not the one its signature names</translation>
    </message>
    <message>
        <source>The package&apos;s signature is another package&apos;s</source>
        <translation>The package&apos;s signature is another package&apos;s</translation>
    </message>
    <message>
        <source>The package&apos;s signature names another version</source>
        <translation>The package&apos;s signature names another version</translation>
    </message>
    <message>
        <source>The package&apos;s signature names no package and version</source>
        <translation>The package&apos;s signature names no package and version</translation>
    </message>
    <message>
        <source>A driver package is installed through the service only with its signature beside it: %1</source>
        <translation>A driver package is installed through the service only with its signature beside it: %1</translation>
    </message>
    <message>
        <source>Not all of the package&apos;s folder could be removed</source>
        <translation>Not all of the package&apos;s folder could be removed</translation>
    </message>
    <message>
        <source>Only root and the members of the group &quot;%1&quot; may change driver packages</source>
        <translation>Only root and the members of the group &quot;%1&quot; may change driver packages</translation>
    </message>
    <message>
        <source>The download did not finish</source>
        <translation>The download did not finish</translation>
    </message>
    <message>
        <source>The downloaded package was moved or replaced before it was checked</source>
        <translation>The downloaded package was moved or replaced before it was checked</translation>
    </message>
    <message>
        <source>The package cannot be unpacked</source>
        <translation>The package cannot be unpacked</translation>
    </message>
    <message>
        <source>The package is larger than the server&apos;s record says</source>
        <translation>The package is larger than the server&apos;s record says</translation>
    </message>
    <message>
        <source>The package is larger than the program&apos;s download limit</source>
        <translation>The package is larger than the program&apos;s download limit</translation>
    </message>
    <message>
        <source>The package&apos;s signature record is larger than the program&apos;s download limit</source>
        <translation>The package&apos;s signature record is larger than the program&apos;s download limit</translation>
    </message>
    <message>
        <source>The package is larger than the service takes</source>
        <translation>The package is larger than the service takes</translation>
    </message>
    <message>
        <source>The package is not installed</source>
        <translation>The package is not installed</translation>
    </message>
    <message>
        <source>The package is still switched on</source>
        <translation>The package is still switched on</translation>
    </message>
    <message>
        <source>The package or its record could not be stored</source>
        <translation>The package or its record could not be stored</translation>
    </message>
    <message>
        <source>The package or its signature cannot be read</source>
        <translation>The package or its signature cannot be read</translation>
    </message>
    <message>
        <source>The package&apos;s SHA-256 hash differs from the server&apos;s record</source>
        <translation>The package&apos;s SHA-256 hash differs from the server&apos;s record</translation>
    </message>
    <message>
        <source>The package&apos;s signature does not verify</source>
        <translation>The package&apos;s signature does not verify</translation>
    </message>
    <message>
        <source>The package&apos;s size differs from the server&apos;s record</source>
        <translation>The package&apos;s size differs from the server&apos;s record</translation>
    </message>
    <message>
        <source>The records of the installed driver packages cannot be read</source>
        <translation>The records of the installed driver packages cannot be read</translation>
    </message>
    <message>
        <source>The server answered the request for the package&apos;s signature with status %1</source>
        <translation>The server answered the request for the package&apos;s signature with status %1</translation>
    </message>
    <message>
        <source>The server answered with status %1</source>
        <translation>The server answered with status %1</translation>
    </message>
    <message>
        <source>The server redirected the download to an address that is not https</source>
        <translation>The server redirected the download to an address that is not https</translation>
    </message>
    <message>
        <source>The server&apos;s record gives no https address for the package</source>
        <translation>The server&apos;s record gives no https address for the package</translation>
    </message>
    <message>
        <source>The server&apos;s record gives no size for the package</source>
        <translation>The server&apos;s record gives no size for the package</translation>
    </message>
    <message>
        <source>The service cannot store the package in its data folder</source>
        <translation>The service cannot store the package in its data folder</translation>
    </message>
    <message>
        <source>The service did not answer</source>
        <translation>The service did not answer</translation>
    </message>
    <message>
        <source>The service did not take the request</source>
        <translation>The service did not take the request</translation>
    </message>
    <message>
        <source>The service has no usable key to verify driver packages</source>
        <translation>The service has no usable key to verify driver packages</translation>
    </message>
    <message>
        <source>The service is busy with this package, try again later</source>
        <translation>The service is busy with this package, try again later</translation>
    </message>
    <message>
        <source>The service is not running: driver packages are changed through it</source>
        <translation>The service is not running: driver packages are changed through it</translation>
    </message>
    <message>
        <source>There is no usable key to verify driver packages</source>
        <translation>There is no usable key to verify driver packages</translation>
    </message>
</context>
</TS>

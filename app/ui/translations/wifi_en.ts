<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<!-- The WiFi page's messages for input the VCI's WiFi module cannot take. -->
<context>
    <name>QObject</name>
    <message>
        <source>The VCI cannot connect to a network whose name is longer than %1 bytes</source>
        <translation>The VCI cannot connect to a network whose name is longer than %1 bytes</translation>
    </message>
    <message>
        <source>The VCI cannot connect to a network whose name contains %1</source>
        <translation>The VCI cannot connect to a network whose name contains %1</translation>
    </message>
    <message>
        <source>The password is too long (at most %1 bytes)</source>
        <translation>The password is too long (at most %1 bytes)</translation>
    </message>
    <message>
        <source>The password may not contain %1</source>
        <translation>The password may not contain %1</translation>
    </message>
    <message>
        <source>The name is too long (at most %1 bytes)</source>
        <translation>The name is too long (at most %1 bytes)</translation>
    </message>
    <message>
        <source>The name may not contain %1</source>
        <translation>The name may not contain %1</translation>
    </message>
    <message>
        <source>a control character</source>
        <translation>a control character</translation>
    </message>
</context>
</TS>

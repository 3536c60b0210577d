<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<!-- The WiFi page's messages for input the VCI's WiFi module cannot take. -->
<context>
    <name>QObject</name>
    <message>
        <source>The VCI cannot connect to a network whose name is longer than %1 bytes</source>
        <translation>VCI无法连接名称超过 %1 字节的网络</translation>
    </message>
    <message>
        <source>The VCI cannot connect to a network whose name contains %1</source>
        <translation>VCI无法连接名称中含有 %1 的网络</translation>
    </message>
    <message>
        <source>The password is too long (at most %1 bytes)</source>
        <translation>密码过长（最多 %1 字节）</translation>
    </message>
    <message>
        <source>The password may not contain %1</source>
        <translation>密码不能包含 %1</translation>
    </message>
    <message>
        <source>The name is too long (at most %1 bytes)</source>
        <translation>名称过长（最多 %1 字节）</translation>
    </message>
    <message>
        <source>The name may not contain %1</source>
        <translation>名称不能包含 %1</translation>
    </message>
    <message>
        <source>a control character</source>
        <translation>控制字符</translation>
    </message>
</context>
</TS>

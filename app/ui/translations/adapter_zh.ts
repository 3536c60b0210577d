<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>No adapter &quot;%1&quot; is installed on this PC</source>
        <translation>此电脑未安装网卡“%1”</translation>
    </message>
    <message>
        <source>Only root and the members of the group &quot;%1&quot; may switch the adapter</source>
        <translation>只有 root 和用户组“%1”的成员可以启用或禁用网卡</translation>
    </message>
</context>
</TS>
